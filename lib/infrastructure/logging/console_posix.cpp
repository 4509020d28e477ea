#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include "lib/infrastructure/logging/console_writer.h"

namespace sb::logging {

void WriteToStandardOutput(std::string_view lines) {
  while (!lines.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, lines.data(), lines.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const std::string report = fmt::format("logging: could not write event: {}\n",
                                             std::generic_category().message(errno));
      for (auto lost = std::count(lines.begin(), lines.end(), '\n'); lost > 0; --lost) {
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
      }
      return;
    }
    lines.remove_prefix(static_cast<std::size_t>(written));
  }
}

LocalTime ToLocalTime(std::time_t time) {
  LocalTime local{};
  localtime_r(&time, &local.calendar);
  local.utc_offset = local.calendar.tm_gmtoff;
  return local;
}

void ReloadTimeZone() { tzset(); }

}  // namespace sb::logging
