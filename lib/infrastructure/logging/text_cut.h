#pragma once

#include <cstddef>
#include <string>

namespace sb::logging {

// Bounds what a client sends before it reaches the log: text longer than
// `limit` bytes keeps at most its first `limit` bytes, cut between two UTF-8
// characters, followed by a marker. The text may itself be only the start of
// a longer one, so the marker tells no size.
std::string CutWithMarker(std::string text, std::size_t limit);

}  // namespace sb::logging
