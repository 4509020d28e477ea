#include "lib/infrastructure/logging/line_queue.h"

#include <utility>

namespace sb::logging {

LineQueue::LineQueue(Write write, std::size_t max_bytes)
    : write_(std::move(write)), max_bytes_(max_bytes), thread_([this] { Run(); }) {}

LineQueue::~LineQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  pushed_.notify_one();
  thread_.join();
}

bool LineQueue::Fits(std::size_t bytes) const {
  return waiting_.empty() || waiting_.size() + bytes <= max_bytes_;
}

void LineQueue::Push(std::string_view line, const Notice& notice) {
  std::unique_lock lock(mutex_);
  if (!Fits(line.size())) {
    Drop();
    return;
  }
  const std::size_t before = waiting_.size();
  if (dropped_ != 0) {
    notice(dropped_, waiting_);
    if (before != 0 && waiting_.size() + line.size() > max_bytes_) {
      waiting_.resize(before);
      Drop();
      return;
    }
    dropped_ = 0;
  }
  waiting_ += line;
  pushed_bytes_ += waiting_.size() - before;
  lock.unlock();
  // The thread sleeps only when nothing waits: a later line needs no wake-up.
  if (before == 0) pushed_.notify_one();
}

bool LineQueue::DropIfFull() {
  if (!full_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  if (!full_.load(std::memory_order_relaxed)) return false;
  ++dropped_;
  return true;
}

void LineQueue::Drop() {
  ++dropped_;
  full_.store(true, std::memory_order_relaxed);
}

bool LineQueue::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = pushed_bytes_;
  return written_.wait_until(lock, deadline, [&] { return written_bytes_ >= target; });
}

void LineQueue::Run() {
  std::string lines;
  std::unique_lock lock(mutex_);
  for (;;) {
    pushed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    lines.swap(waiting_);
    full_.store(false, std::memory_order_relaxed);
    lock.unlock();
    write_(lines);
    const std::size_t size = lines.size();
    lines.clear();
    // A line longer than the bound must not keep its memory for good.
    if (lines.capacity() > 2 * max_bytes_) std::string().swap(lines);
    lock.lock();
    written_bytes_ += size;
    written_.notify_all();
  }
}

}  // namespace sb::logging
