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

#include "lib/infrastructure/logging/line_batch.h"

namespace sb::logging {

// Finished lines, written by a thread of its own: a reader that stops reading
// stops no caller. The lines wait back to back in one buffer, bounded in
// bytes; a line that does not fit is dropped and counted, never waited for,
// and the next line that fits is preceded by a notice of how many were lost.
// The thread writes whole lines, at most kPieceBytes at a time, so that the
// process can end while a write waits without leaving half a line behind.
class LineQueue final {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes a run of whole lines; called on the queue's thread only.
  using Write = std::function<void(std::string_view lines)>;
  // Appends to `line` the line that reports `dropped` lost lines.
  using Notice = std::function<void(std::uint64_t dropped, std::string& line)>;

  // A pipe takes a write of up to 4096 bytes (PIPE_BUF on Linux) whole or
  // not at all. A longer line is written alone.
  static constexpr std::size_t kPieceBytes = 4096;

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
  bool Flush(Clock::time_point deadline);

  // For the end of the process: the thread writes what is queued until
  // `write_until`, then counts what it has not written, with the lines
  // dropped before, in a last notice, and ends. Waits for that until
  // `give_up_at`; false when that came first. Later lines are not written.
  bool Finish(Clock::time_point write_until, Clock::time_point give_up_at, Notice notice);

 private:
  bool Fits(std::size_t bytes) const;
  bool AddNoticeFor(std::size_t bytes, const Notice& notice);
  void Drop();
  void Run();
  std::size_t WriteUntilDue(std::string_view lines);
  void WriteLastNotice(std::unique_lock<std::mutex>& lock, std::uint64_t unwritten);

  const Write write_;
  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::condition_variable pushed_;
  std::condition_variable written_;
  LineBatch waiting_;               // guarded by mutex_
  std::uint64_t dropped_ = 0;       // guarded by mutex_
  std::uint64_t pushed_bytes_ = 0;  // guarded by mutex_; all bytes ever queued
  std::uint64_t written_bytes_ = 0; // guarded by mutex_; all bytes ever handed to write_
  bool stopping_ = false;           // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_; the thread has written all it will
  Notice last_notice_;              // guarded by mutex_; set by Finish
  // When the thread stops writing queued lines; read between two pieces.
  std::atomic<Clock::time_point> write_until_{Clock::time_point::max()};
  // A line was dropped since the thread last took the waiting lines; set and
  // cleared under mutex_, read without it first.
  std::atomic<bool> full_{false};
  std::thread thread_;
};

}  // namespace sb::logging
