#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sb::logging {

// Lines back to back, and where the notices of lost lines stand among them:
// a notice is one line of text but stands for every line it counts.
struct LineBatch final {
  struct Notice final {
    std::size_t at;       // where its line starts in text
    std::uint64_t lines;  // the lines it counts
  };

  std::string text;
  std::vector<Notice> notices;

  // The lines from byte `from`, the start of a line, to the end; a notice
  // counts as the lines it stands for.
  std::uint64_t LinesFrom(std::size_t from) const;
};

}  // namespace sb::logging
