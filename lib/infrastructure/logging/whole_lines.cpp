/*
 * Picks the leading whole lines of a text that fit a byte limit.
 */
#include "lib/infrastructure/logging/whole_lines.h"

namespace sb::logging {

std::string_view FirstLines(std::string_view lines, std::size_t max_bytes) {
  if (lines.size() <= max_bytes) return lines;
  // A newline at index max_bytes - 1 still fits, hence the search starts there.
  std::size_t end = lines.rfind('\n', max_bytes - 1);
  if (end == std::string_view::npos) end = lines.find('\n');
  return lines.substr(0, end == std::string_view::npos ? lines.size() : end + 1);
}

}  // namespace sb::logging
