#pragma once

#include <cstddef>
#include <string_view>

namespace sb::logging {

// The longest run of whole lines at the start of `lines` that takes at most
// `max_bytes` (not zero); the first line alone when it is longer than that.
std::string_view FirstLines(std::string_view lines, std::size_t max_bytes);

}  // namespace sb::logging
