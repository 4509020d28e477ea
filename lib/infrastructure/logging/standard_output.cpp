#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "lib/infrastructure/logging/console_writer.h"
#include "lib/infrastructure/logging/line_queue.h"
#include "lib/infrastructure/logging/logger.h"

namespace sb::logging {
namespace {

// About eight thousand lines of the usual length: enough for any burst a
// reader that keeps up at all can take in.
constexpr std::size_t kQueueBytes = 1 << 20;
// A pipe that is never read must not hold the end of the process for long.
constexpr std::chrono::seconds kFlushWait{5};

std::atomic<LineQueue*> made_queue{nullptr};

// Made on the first line and never destroyed: lines may still wait in it
// when the process ends, which Flush deals with.
LineQueue& StandardOutputQueue() {
  static LineQueue* const queue = [] {
    auto* made = new LineQueue(WriteToStandardOutput, kQueueBytes);
    made_queue.store(made, std::memory_order_release);
    return made;
  }();
  return *queue;
}

}  // namespace

void QueueForStandardOutput(ConsoleOptions& options) {
  LineQueue::Notice notice = [layout = options](std::uint64_t dropped, std::string& line) {
    AppendLine(line, layout, Severity::kWarn, "Log lines dropped", {},
               {Field{"count", std::to_string(dropped)}});
  };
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
    queue->Flush(std::chrono::steady_clock::now() + kFlushWait);
  }
}

}  // namespace sb::logging
