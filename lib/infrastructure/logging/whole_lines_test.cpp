/*
 * Checks FirstLines with limits at, above and below line ends.
 */
#include "lib/infrastructure/logging/whole_lines.h"

#include <gtest/gtest.h>

namespace sb::logging {
namespace {

struct FirstLinesCase {
  std::string_view lines;
  std::size_t max_bytes;
  std::string_view first;
};

TEST(FirstLinesTest, TakesWholeLinesUpToTheBound) {
  // In "ab\ncd\nef\n" the newlines are at 2, 5 and 8: limit 6 searches back from 5 and keeps two
  // lines, limit 5 searches from 4 and keeps one.
  const FirstLinesCase cases[] = {
      {"", 8, ""},
      {"ab\ncd\n", 8, "ab\ncd\n"},
      {"ab\ncd\n", 6, "ab\ncd\n"},
      {"ab\ncd\nef\n", 8, "ab\ncd\n"},
      {"ab\ncd\nef\n", 6, "ab\ncd\n"},
      {"ab\ncd\nef\n", 5, "ab\n"},
      {"abcdefghij\ncd\n", 8, "abcdefghij\n"},  // a longer line goes alone, whole
      {"abcdefghij\n", 8, "abcdefghij\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstLines(c.lines, c.max_bytes), c.first) << c.lines << " within " << c.max_bytes;
  }
}

}  // namespace
}  // namespace sb::logging
