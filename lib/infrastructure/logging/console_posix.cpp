/*
 * Writes console lines to standard output and converts times to local time with the POSIX calls.
 */
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include "lib/infrastructure/logging/console_writer.h"

namespace sb::logging {

std::optional<WriteFailure> WriteToStandardOutput(std::string_view lines) {
  std::size_t written = 0;
  // One write may take only part of the lines. An interrupted one took nothing, so it is repeated
  // from the same place.
  while (written < lines.size()) {
    const ssize_t took = ::write(STDOUT_FILENO, lines.data() + written, lines.size() - written);
    if (took < 0 && errno == EINTR) continue;
    if (took < 0) return WriteFailure{written, std::generic_category().message(errno)};
    written += static_cast<std::size_t>(took);
  }
  return std::nullopt;
}

LocalTime ToLocalTime(std::time_t time) {
  LocalTime local{};
  localtime_r(&time, &local.calendar);
  local.utc_offset = local.calendar.tm_gmtoff;
  return local;
}

// localtime_r need not look at TZ again by itself, so a changed zone is taken up here.
void ReloadTimeZone() { tzset(); }

}  // namespace sb::logging
