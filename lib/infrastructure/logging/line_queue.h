#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sb::logging {

// Finished lines, written by a thread of its own: a reader that stops reading
// stops no caller. The lines wait back to back in one buffer, bounded in
// bytes; a line that does not fit is dropped and counted, never waited for,
// and the next line that fits is preceded by a notice of how many were lost.
class LineQueue final {
 public:
  // Writes a run of whole lines; called on the queue's thread only.
  using Write = std::function<void(std::string_view lines)>;
  // Appends to `line` the line that reports `dropped` lost lines.
  using Notice = std::function<void(std::uint64_t dropped, std::string& line)>;

  LineQueue(Write write, std::size_t max_bytes);
  // Writes what is queued, then stops the thread.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Holds the lock only to copy the line in. A line longer than the bound is
  // taken when nothing else waits, so that every line can be written.
  void Push(std::string_view line, const Notice& notice);

  // Counts a line as dropped, without taking it, while the waiting lines
  // have no room: a caller asks before it lays out a line that would be lost.
  bool DropIfFull();

  // Waits until every line pushed before the call has been written, or until
  // the deadline; false when the deadline came first.
  bool Flush(std::chrono::steady_clock::time_point deadline);

 private:
  bool Fits(std::size_t bytes) const;
  void Drop();
  void Run();

  const Write write_;
  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::condition_variable pushed_;
  std::condition_variable written_;
  std::string waiting_;             // guarded by mutex_
  std::uint64_t dropped_ = 0;       // guarded by mutex_
  std::uint64_t pushed_bytes_ = 0;  // guarded by mutex_; all bytes ever queued
  std::uint64_t written_bytes_ = 0; // guarded by mutex_; all bytes ever handed to write_
  bool stopping_ = false;           // guarded by mutex_
  // A line was dropped since the thread last took the waiting lines; set and
  // cleared under mutex_, read without it first.
  std::atomic<bool> full_{false};
  std::thread thread_;
};

}  // namespace sb::logging
