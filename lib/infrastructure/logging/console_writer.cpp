/*
 * Turns log events into single text lines and hands each one to the sink in the console options.
 * WriteLine first asks drop_if_full whether work is worthwhile, then has AppendLine lay the line
 * out in a buffer kept per thread: time, level, message, then context and event fields merged into
 * one sorted list. That list holds pointers into the caller's vectors, so they must stay unchanged
 * until the call returns. AppendLine appends without clearing, so emptying the string is left to
 * its caller.
 */
#include "lib/infrastructure/logging/console_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace sb::logging {
namespace {

constexpr std::string_view kDarkGray = "\x1b[90m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

constexpr std::string_view kErrorKey = "error";
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

std::string_view LevelPart(Severity severity) {
  switch (severity) {
    case Severity::kTrace:
      return "[TRACE]";
    case Severity::kDebug:
      return "[DEBUG]";
    case Severity::kInfo:
      return "[INFO]";
    case Severity::kWarn:
      return "[WARN]";
    case Severity::kError:
      return "[ERROR]";
    case Severity::kFatal:
      return "[FATAL]";
    case Severity::kDisabled:
      break;
  }
  return "[DISABLED]";
}

bool IsReservedKey(std::string_view key) {
  return key == "time" || key == "level" || key == "message" || key == "caller";
}

// "error" first, then ascending bytes.
bool FieldBefore(const Field* a, const Field* b) {
  const bool a_error = a->key == kErrorKey;
  const bool b_error = b->key == kErrorKey;
  // With one "error" among the two, that one leads. Two "error" fields fall through, compare equal
  // and keep their order under a stable sort.
  if (a_error != b_error) return a_error;
  return a->key < b->key;
}

void AppendColored(std::string& line, std::string_view color, std::string_view text, bool enabled) {
  if (!enabled) {
    line += text;
    return;
  }
  line += color;
  line += text;
  line += kReset;
}

// Appends value in decimal with at least width digits.
void AppendDigits(std::string& line, long value, int width) {
  // Holds the 19 digits of the largest 64-bit long; width must not exceed 20 and value must not be
  // negative. Digits are stored lowest first and copied backwards: 5 at width 2 is stored as '5',
  // '0' and written as "05".
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || count < width);
  while (count > 0) line += digits[--count];
}

// "Z" for UTC, otherwise the sign and the offset in hours and minutes.
void AppendZone(std::string& line, long offset_seconds) {
  if (offset_seconds == 0) {
    line += 'Z';
    return;
  }
  line += offset_seconds < 0 ? '-' : '+';
  // The sign is already written, so the division works on the magnitude: 19800 gives 330 minutes
  // and "+05:30", -18000 gives 300 and "-05:00".
  const long minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  AppendDigits(line, minutes / 60, 2);
  line += ':';
  AppendDigits(line, minutes % 60, 2);
}

// RFC 3339 in the local time zone, with the fraction of the second only
// when it is not zero and without trailing zeros.
void AppendTime(std::string& line, std::chrono::system_clock::time_point time) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Rounds down, not towards zero: 500 ms before the epoch becomes second -1 plus 500000000 ns,
  // which keeps the fraction below from being negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const std::time_t whole = seconds.count();
  const LocalTime local_time = ToLocalTime(whole);
  const std::tm& local = local_time.calendar;
  AppendDigits(line, local.tm_year + 1900L, 4);
  line += '-';
  AppendDigits(line, local.tm_mon + 1, 2);
  line += '-';
  AppendDigits(line, local.tm_mday, 2);
  line += 'T';
  AppendDigits(line, local.tm_hour, 2);
  line += ':';
  AppendDigits(line, local.tm_min, 2);
  line += ':';
  AppendDigits(line, local.tm_sec, 2);
  long nanos = (since_epoch - seconds).count();
  if (nanos != 0) {
    // Each stripped zero takes one digit off the width, so leading zeros survive: 100000 ns
    // becomes 1 at width 4, ".0001". The loop ends because nanos is not zero.
    int digits = 9;
    for (; nanos % 10 == 0; nanos /= 10) --digits;
    line += '.';
    AppendDigits(line, nanos, digits);
  }
  AppendZone(line, local_time.utc_offset);
}

void AppendFields(std::string& line, const std::vector<const Field*>& sorted, bool color) {
  bool first = true;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Field& field = *sorted[i];
    // Of a repeated key only the value added last is written.
    if (i + 1 < sorted.size() && sorted[i + 1]->key == field.key) continue;
    // The index cannot tell this, since entry 0 may be a repeated key that was skipped.
    if (!first) line += ' ';
    first = false;
    if (color) line += kCyan;
    line += field.key;
    line += '=';
    if (color) line += kReset;
    if (color && field.key == kErrorKey) {
      line += kRed;
      AppendColored(line, kBold, field.value, true);
      line += kReset;
    } else {
      line += field.value;
    }
  }
}

}  // namespace

ConsoleOptions DefaultConsoleOptions() {
  const char* no_color = std::getenv("NO_COLOR");
  ConsoleOptions options{
      .sink = nullptr,
      .clock = [] { return std::chrono::system_clock::now(); },
      .color = no_color == nullptr || *no_color == '\0',
  };
  // The sink is null until this call, and WriteLine calls it without a check.
  QueueForStandardOutput(options);
  return options;
}

namespace {

// What a thread formats its lines in, kept from line to line.
struct LineBuffers {
  std::vector<const Field*> sorted;
  std::string line;
};

LineBuffers& lineBuffers() {
  thread_local LineBuffers buffers;
  return buffers;
}

}  // namespace

void ReserveLineBuffers() { lineBuffers(); }

void AppendLine(std::string& line, const ConsoleOptions& options, Severity severity,
                std::string_view message, const std::vector<Field>& context,
                const std::vector<Field>& fields) {
  std::vector<const Field*>& sorted = lineBuffers().sorted;
  // Pointers left from the thread's previous line may dangle by now; clearing drops them unread
  // and keeps the capacity.
  sorted.clear();

  if (options.color) line += kDarkGray;
  AppendTime(line, options.clock());
  if (options.color) line += kReset;
  line += ' ';
  line += LevelPart(severity);
  if (!message.empty()) {
    line += ' ';
    AppendColored(line, kBold, message, options.color && severity >= Severity::kInfo);
  }

  // Context goes in before the event's own fields and the sort is stable, so for a repeated key
  // the event's value stands last, where AppendFields keeps it.
  for (const auto* list : {&context, &fields}) {
    for (const Field& field : *list) {
      if (!IsReservedKey(field.key)) sorted.push_back(&field);
    }
  }
  std::stable_sort(sorted.begin(), sorted.end(), FieldBefore);
  if (!sorted.empty()) {
    line += ' ';
    AppendFields(line, sorted, options.color);
  }
  line += '\n';
}

void WriteLine(const ConsoleOptions& options, Severity severity, std::string_view message,
               const std::vector<Field>& context, const std::vector<Field>& fields) {
  if (options.drop_if_full && options.drop_if_full()) return;
  std::string& line = lineBuffers().line;
  line.clear();
  // Out of memory, the line is lost, not the task that logs it: logging
  // never throws into its caller.
  try {
    AppendLine(line, options, severity, message, context, fields);
    // The sink sees a view of this thread's buffer, which is reused or freed afterwards, so it
    // must finish with the text or copy it before returning.
    options.sink(line);
  } catch (const std::bad_alloc&) {
    line.clear();
  }
  // One huge line must not keep its buffer for the rest of the thread's life.
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
}

}  // namespace sb::logging
