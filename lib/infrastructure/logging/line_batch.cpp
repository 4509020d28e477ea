/*
 * Counts the log lines from a byte position to the end of a batch.
 */
#include "lib/infrastructure/logging/line_batch.h"

#include <algorithm>
#include <string_view>

namespace sb::logging {

std::uint64_t LineBatch::LinesFrom(std::size_t from) const {
  const std::string_view rest = std::string_view(text).substr(from);
  auto lines = static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), '\n'));
  for (const Notice& notice : notices) {
    // The notice's own newline is already counted, so one for 5 lines adds 4.
    if (notice.at >= from) lines += notice.lines - 1;
  }
  return lines;
}

}  // namespace sb::logging
