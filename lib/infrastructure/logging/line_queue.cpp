#include "lib/infrastructure/logging/line_queue.h"

#include <new>
#include <utility>

#include "lib/infrastructure/logging/whole_lines.h"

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
  return waiting_.text.empty() || waiting_.text.size() + bytes <= max_bytes_;
}

void LineQueue::Push(std::string_view line, const Notice& notice) {
  std::unique_lock lock(mutex_);
  const std::size_t before = waiting_.text.size();
  if (!Fits(line.size()) || !AddNoticeFor(line.size(), notice)) {
    Drop();
    return;
  }
  waiting_.text += line;
  pushed_bytes_ += waiting_.text.size() - before;
  lock.unlock();
  // The thread sleeps only when nothing waits: a later line needs no wake-up.
  if (before == 0) pushed_.notify_one();
}

// Puts the notice of the lines dropped so far where a line of `bytes` goes;
// false when the two do not fit together.
bool LineQueue::AddNoticeFor(std::size_t bytes, const Notice& notice) {
  if (dropped_ == 0) return true;
  const std::size_t before = waiting_.text.size();
  notice(dropped_, waiting_.text);
  if (before != 0 && waiting_.text.size() + bytes > max_bytes_) {
    waiting_.text.resize(before);
    return false;
  }
  waiting_.notices.push_back({before, dropped_});
  dropped_ = 0;
  return true;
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

bool LineQueue::Flush(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = pushed_bytes_;
  return written_.wait_until(lock, deadline, [&] { return written_bytes_ >= target; });
}

bool LineQueue::Finish(Clock::time_point write_until, Clock::time_point give_up_at, Notice notice) {
  std::unique_lock lock(mutex_);
  last_notice_ = std::move(notice);
  write_until_.store(write_until);
  stopping_ = true;
  pushed_.notify_one();
  return written_.wait_until(lock, give_up_at, [this] { return ended_; });
}

void LineQueue::Run() {
  LineBatch taken;
  std::uint64_t unwritten = 0;
  std::unique_lock lock(mutex_);
  while (unwritten == 0) {
    pushed_.wait(lock, [this] { return stopping_ || !waiting_.text.empty(); });
    if (waiting_.text.empty()) break;
    std::swap(taken, waiting_);
    full_.store(false, std::memory_order_relaxed);
    lock.unlock();
    const std::size_t written = WriteUntilDue(taken.text);
    unwritten = taken.LinesFrom(written);
    taken.text.clear();
    taken.notices.clear();
    // A line longer than the bound must not keep its memory for good.
    if (taken.text.capacity() > 2 * max_bytes_) std::string().swap(taken.text);
    lock.lock();
    written_bytes_ += written;
    written_.notify_all();
  }
  WriteLastNotice(lock, unwritten);
}

// Whole lines, a piece at a time, until the time to stop; returns the bytes written.
std::size_t LineQueue::WriteUntilDue(std::string_view lines) {
  std::size_t written = 0;
  while (written < lines.size() && Clock::now() < write_until_.load()) {
    const std::string_view piece = FirstLines(lines.substr(written), kPieceBytes);
    write_(piece);
    written += piece.size();
  }
  return written;
}

// Counts, when Finish asked for it, the lines that will never be written.
void LineQueue::WriteLastNotice(std::unique_lock<std::mutex>& lock, std::uint64_t unwritten) {
  const std::uint64_t lost = unwritten + waiting_.LinesFrom(0) + dropped_;
  if (last_notice_ && lost != 0) {
    std::string line;
    try {
      last_notice_(lost, line);
    } catch (const std::bad_alloc&) {  // no room to say it: the writer still ends
      line.clear();
    }
    lock.unlock();
    if (!line.empty()) write_(line);
    lock.lock();
  }
  ended_ = true;
  written_.notify_all();
}

}  // namespace sb::logging
