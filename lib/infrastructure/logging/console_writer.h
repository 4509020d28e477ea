#pragma once

#include <chrono>
#include <ctime>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/infrastructure/logging/logger.h"

namespace sb::logging {

// Where finished lines go, where the time comes from and whether colour is
// written. Tests replace the sink and the clock to get golden lines.
struct ConsoleOptions final {
  std::function<void(std::string_view line)> sink;
  // When set, asked before a line is laid out: true when the sink has no room
  // and has counted the line as dropped, so that no work goes into it.
  std::function<bool()> drop_if_full = nullptr;
  std::function<std::chrono::system_clock::time_point()> clock;
  bool color = true;
};

// Standard output through its queue, the system clock, and colour unless
// NO_COLOR is non-empty.
ConsoleOptions DefaultConsoleOptions();

// Configure(level) with the given console; the local time zone is taken
// from TZ at this point.
void Configure(LogLevel level, ConsoleOptions options);

// Empties the process-wide slot, so that tests can see what NewLogger and
// Global do before anything is configured.
void ResetRootForTesting();

// A field with its value already written as it appears on the line.
struct Field final {
  std::string key;
  std::string value;
};

// One line from the parts of an event: time, level, message, then the
// context fields and the event's own fields, sorted and without repeats.
void AppendLine(std::string& line, const ConsoleOptions& options, Severity severity,
                std::string_view message, const std::vector<Field>& context,
                const std::vector<Field>& fields);

// Takes this thread's buffers for formatting lines now: a thread's first
// line would otherwise take them, and the registration of their clean-up
// with them, when memory may have run out.
void ReserveLineBuffers();

// The line of AppendLine, handed to the options' sink.
void WriteLine(const ConsoleOptions& options, Severity severity, std::string_view message,
               const std::vector<Field>& context, const std::vector<Field>& fields);

// Makes the options hand their lines to the process's one queue for standard
// output, whose own thread writes them (standard_output.cpp). Lines lost to a
// full queue are reported by a warning laid out with the options.
void QueueForStandardOutput(ConsoleOptions& options);

// What differs between platforms (console_posix.cpp):

// Why a write to standard output stopped, and how many of its bytes got
// through before.
struct WriteFailure final {
  std::size_t written;
  std::string reason;
};

// Writes whole lines to standard output; what it could not write is told,
// not reported.
std::optional<WriteFailure> WriteToStandardOutput(std::string_view lines);

struct LocalTime final {
  std::tm calendar;
  long utc_offset;  // seconds east of UTC
};
LocalTime ToLocalTime(std::time_t time);

// Makes ToLocalTime follow the TZ environment variable as it is now.
void ReloadTimeZone();

}  // namespace sb::logging
