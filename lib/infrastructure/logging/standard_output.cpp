#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "lib/infrastructure/logging/console_writer.h"
#include "lib/infrastructure/logging/line_queue.h"
#include "lib/infrastructure/logging/logger.h"
#include "lib/infrastructure/logging/lost_line_report.h"

namespace sb::logging {
namespace {

using Clock = std::chrono::steady_clock;

// About eight thousand lines of the usual length: enough for any burst a
// reader that keeps up at all can take in.
constexpr std::size_t kQueueBytes = 1 << 20;
// A pipe that is never read must not hold a caller of Flush for long.
constexpr std::chrono::seconds kFlushWait{5};
// At the end of the process the queued lines get this long to be written;
// the last notice gets what is left of kEndWait.
constexpr std::chrono::milliseconds kEndWriteTime{1750};
constexpr std::chrono::milliseconds kEndWait{2000};

LostLineReport& LostLines() {
  static LostLineReport* const report = new LostLineReport(
      // Flushed at once: on Windows a standard error that is a file is buffered.
      [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      },
      [] { return Clock::now(); });
  return *report;
}

void WriteLines(std::string_view lines) {
  if (const auto failure = WriteToStandardOutput(lines)) {
    lines.remove_prefix(failure->written);
    LostLines().Lost(static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n')),
                     failure->reason);
  }
}

std::atomic<LineQueue*> made_queue{nullptr};

// Made on the first line and never destroyed: lines may still wait in it
// when the process ends, which FinishOutput deals with.
LineQueue& StandardOutputQueue() {
  static LineQueue* const queue = [] {
    auto* made = new LineQueue(WriteLines, kQueueBytes);
    made_queue.store(made, std::memory_order_release);
    return made;
  }();
  return *queue;
}

// The notice of the options queued last, for the end of the process.
class EndNotice final {
 public:
  void Set(const LineQueue::Notice& notice) {
    std::lock_guard lock(mutex_);
    notice_ = notice;
  }
  LineQueue::Notice Get() {
    std::lock_guard lock(mutex_);
    return notice_;
  }

 private:
  std::mutex mutex_;
  LineQueue::Notice notice_;
};

EndNotice& EndNoticeSlot() {
  static EndNotice* const slot = new EndNotice;
  return *slot;
}

}  // namespace

void QueueForStandardOutput(ConsoleOptions& options) {
  LineQueue::Notice notice = [layout = options](std::uint64_t dropped, std::string& line) {
    AppendLine(line, layout, Severity::kWarn, "Log lines dropped", {},
               {Field{"count", std::to_string(dropped)}});
  };
  EndNoticeSlot().Set(notice);
  options.sink = [notice = std::move(notice)](std::string_view line) {
    StandardOutputQueue().Push(line, notice);
  };
  options.drop_if_full = [] {
    LineQueue* const queue = made_queue.load(std::memory_order_acquire);
    return queue != nullptr && queue->DropIfFull();
  };
}

void Flush() {
  if (LineQueue* const queue = made_queue.load(std::memory_order_acquire)) {
    queue->Flush(Clock::now() + kFlushWait);
  }
}

void FinishOutput() {
  const Clock::time_point start = Clock::now();
  if (LineQueue* const queue = made_queue.load(std::memory_order_acquire)) {
    LineQueue::Notice notice;
    try {
      notice = EndNoticeSlot().Get();
    } catch (const std::bad_alloc&) {  // the lost lines go uncounted, but the queue still ends
    }
    queue->Finish(start + kEndWriteTime, start + kEndWait, std::move(notice));
  }
  try {
    LostLines().ReportRest();
  } catch (const std::bad_alloc&) {  // made on first use: out of memory, there is nothing to report
  }
}

}  // namespace sb::logging
