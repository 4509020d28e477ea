#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <system_error>

#include "lib/infrastructure/logging/console_attributes.h"
#include "lib/infrastructure/logging/console_writer.h"

namespace sb::logging {
namespace {

// How standard output takes a line: a pipe or a file gets the bytes as they
// are; a console gets text, with the colour sequences interpreted by the
// console where it can and turned into attributes where it cannot.
enum class Output { kBytes, kVirtualTerminal, kAttributes };

struct StandardOutput final {
  HANDLE handle;
  Output output;
  WORD plain;  // the console's attributes when the process started
};

StandardOutput Inspect(HANDLE handle) {
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleMode(handle, &mode) || !GetConsoleScreenBufferInfo(handle, &info)) {
    return {handle, Output::kBytes, 0};
  }
  if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return {handle, Output::kVirtualTerminal, info.wAttributes};
  }
  return {handle, Output::kAttributes, info.wAttributes};
}

// The handle behind a C runtime descriptor, which follows a redirection of
// that descriptor while the process runs.
HANDLE CrtHandle(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

bool WriteBytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// The console takes UTF-16, whatever its code page.
bool WriteText(HANDLE handle, std::string_view utf8) {
  if (utf8.empty()) return true;
  const int size = static_cast<int>(utf8.size());
  std::wstring text(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), static_cast<int>(text.size()));
  std::wstring_view rest = text;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) return false;
    rest.remove_prefix(written);
  }
  return true;
}

bool WriteWithAttributes(const StandardOutput& out, std::string_view line) {
  bool written = true;
  for (const AttributedText& run : ToConsoleAttributes(line, out.plain)) {
    SetConsoleTextAttribute(out.handle, run.attributes);
    written = WriteText(out.handle, run.text) && written;
  }
  SetConsoleTextAttribute(out.handle, out.plain);
  return written;
}

bool Write(const StandardOutput& out, std::string_view line) {
  switch (out.output) {
    case Output::kBytes:
      return WriteBytes(out.handle, line);
    case Output::kVirtualTerminal:
      return WriteText(out.handle, line);
    case Output::kAttributes:
      return WriteWithAttributes(out, line);
  }
  return false;
}

// The calendar fields of a time as seen `offset` seconds east of UTC; the
// platform's own conversion knows no time before 1970.
std::tm Calendar(std::time_t time, long offset) {
  using namespace std::chrono;
  const sys_seconds shifted{seconds(static_cast<long long>(time) + offset)};
  const sys_days day = floor<days>(shifted);
  const year_month_day date(day);
  const hh_mm_ss clock(shifted - day);
  std::tm calendar{};
  calendar.tm_year = static_cast<int>(date.year()) - 1900;
  calendar.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  calendar.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  calendar.tm_hour = static_cast<int>(clock.hours().count());
  calendar.tm_min = static_cast<int>(clock.minutes().count());
  calendar.tm_sec = static_cast<int>(clock.seconds().count());
  return calendar;
}

// Seconds east of UTC at `time` in the zone the C runtime was given; UTC
// where the runtime has no answer.
long UtcOffset(std::time_t time) {
  std::tm local{};
  if (localtime_s(&local, &time) != 0) return 0;
  return static_cast<long>(_mkgmtime(&local) - time);
}

}  // namespace

std::optional<WriteFailure> WriteToStandardOutput(std::string_view lines) {
  thread_local StandardOutput out{};
  const HANDLE handle = CrtHandle(1);
  if (handle != out.handle) out = Inspect(handle);
  if (Write(out, lines)) return std::nullopt;
  // The console calls do not tell which lines got through: all count as lost.
  return WriteFailure{0, std::system_category().message(static_cast<int>(GetLastError()))};
}

LocalTime ToLocalTime(std::time_t time) {
  const long offset = UtcOffset(time);
  return LocalTime{Calendar(time, offset), offset};
}

void ReloadTimeZone() { _tzset(); }

}  // namespace sb::logging
