/*
 * Checks the validator against a table of well-formed and malformed byte sequences, with the
 * malformed ones at the start, at the end and after valid text.
 */
#include "lib/infrastructure/ipc/utf8.h"

#include <string_view>

#include <gtest/gtest.h>

namespace sb::ipc {
namespace {

using namespace std::string_view_literals;

struct Utf8Case {
  std::string_view name;
  std::string_view text;
  bool valid;
};

TEST(Utf8Test, TellsWellFormedTextFromTheRest) {
  // The sv suffix keeps the length of each literal, so the text with a zero byte is checked past
  // that byte. The overlong slash C0 AF carries the bits of 0x2F, which fit in one byte.
  const Utf8Case cases[] = {
      {"empty", ""sv, true},
      {"ascii", "hello, world"sv, true},
      {"ascii with a zero byte", "a\0b"sv, true},
      {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"sv, true},
      {"the last code point", "\xf4\x8f\xbf\xbf"sv, true},
      {"a lone continuation byte", "a\x80"sv, false},
      {"a sequence cut at the end", "ab\xe2\x82"sv, false},
      {"a sequence cut by ascii", "\xe2\x82z"sv, false},
      {"an overlong slash", "\xc0\xaf"sv, false},
      {"an overlong three-byte form", "\xe0\x80\xaf"sv, false},
      {"a surrogate", "\xed\xa0\x80"sv, false},
      {"past U+10FFFF", "\xf4\x90\x80\x80"sv, false},
      {"a byte no sequence starts with", "\xff"sv, false},
      {"bad after good", "\xc3\xa9\xc3"sv, false},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace sb::ipc
