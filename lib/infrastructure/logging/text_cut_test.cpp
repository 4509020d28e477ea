#include "lib/infrastructure/logging/text_cut.h"

#include <gtest/gtest.h>

namespace sb::logging {
namespace {

struct CutCase {
  std::string text;
  std::size_t limit;
  std::string expected;
};

TEST(CutWithMarkerTest, CutsOnlyLongerTextAndNeverInsideACharacter) {
  const CutCase cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd...[cut, 5 bytes in all]"},
      {"ab\xc3\xa9z", 3, "ab...[cut, 5 bytes in all]"},                   // é would be split
      {"ab\xc3\xa9z", 4, "ab\xc3\xa9...[cut, 5 bytes in all]"},           // é fits
      {"a\xf0\x9f\x93\x9e" "b", 4, "a...[cut, 6 bytes in all]"},          // a four-byte character
      {std::string(5000, 'x'), 4096, std::string(4096, 'x') + "...[cut, 5000 bytes in all]"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutWithMarker(c.text, c.limit), c.expected) << c.text;
}

}  // namespace
}  // namespace sb::logging
