/*
 * Pins the exact text CompactJson returns: key order, null, replacement of invalid UTF-8, and
 * escapes for characters that are not printable.
 */
#include "lib/infrastructure/logging/json_field.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sb::logging {
namespace {

TEST(CompactJsonTest, SortsKeysWithoutSpaces) {
  const nlohmann::json value = {{"zeta", {{"b", 2}, {"a", 1}}}, {"alpha", {"x", 1.5, false}}};
  EXPECT_EQ(CompactJson(value), R"({"alpha":["x",1.5,false],"zeta":{"a":1,"b":2}})");
}

TEST(CompactJsonTest, AbsentValueIsNull) { EXPECT_EQ(CompactJson(nullptr), "null"); }

TEST(CompactJsonTest, ReplacesTextThatIsNotUtf8) {
  EXPECT_EQ(CompactJson({{"k", "a\xff"}}), "{\"k\":\"a\xef\xbf\xbd\"}");
}

TEST(CompactJsonTest, EscapesWhatIsNotPrintableInKeysAndValuesAndKeepsPrintableText) {
  // Literals are split after some escapes because a hex escape would swallow a following "b" or
  // "c". The tag character is U+E0041: less 0x10000 it is 0xD0041, whose upper and lower ten bits
  // give db40 and dc41.
  const std::pair<nlohmann::json, std::string_view> cases[] = {
      {{{"k", "a\xe2\x80\xae" "b\xe2\x80\xa8" "c\xc2\xa0" "d"}}, R"({"k":"a\u202eb\u2028c\u00a0d"})"},
      {{{"\xe2\x80\xa9", 1}}, R"({"\u2029":1})"},
      {{"\x7f\xc2\x85\xef\xbb\xbf"}, R"(["\u007f\u0085\ufeff"])"},
      {{"\xf3\xa0\x81\x81"}, R"(["\udb40\udc41"])"},  // tag character, as a surrogate pair
      {{"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"}, "[\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\"]"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(CompactJson(value), expected);
}

}  // namespace
}  // namespace sb::logging
