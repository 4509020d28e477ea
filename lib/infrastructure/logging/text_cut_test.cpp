/*
 * Checks CutWithMarker around its limit, with plain and multi-byte text.
 */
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
  // With limit 3, index 3 of "ab\xc3\xa9z" is a9, a continuation byte, so the cut moves back to 2;
  // with limit 4 it is 'z' and the cut stays.
  const CutCase cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd...[cut]"},
      {"ab\xc3\xa9z", 3, "ab...[cut]"},                   // é would be split
      {"ab\xc3\xa9z", 4, "ab\xc3\xa9...[cut]"},           // é fits
      {"a\xf0\x9f\x93\x9e" "b", 4, "a...[cut]"},          // a four-byte character
      {std::string(5000, 'x'), 4096, std::string(4096, 'x') + "...[cut]"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutWithMarker(c.text, c.limit), c.expected) << c.text;
}

}  // namespace
}  // namespace sb::logging
