#include "lib/infrastructure/logging/text_quote.h"

#include <gtest/gtest.h>

#include <string>

namespace sb::logging {
namespace {

struct QuoteCase {
  std::string_view text;
  std::string_view expected;
};

TEST(AppendFieldTextTest, QuotesOnlyWhatIsNotPlainPrintableAscii) {
  const QuoteCase cases[] = {
      {"", ""},
      {"!#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~", "!#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"},
      {"127.0.0.1:80", "127.0.0.1:80"},
      {"a b", "\"a b\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"\x7f", "\"\\x7f\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string_view("\0\x1b", 2), "\"\\x00\\x1b\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // printable non-ASCII stays
      {"\xf0\x9f\x93\x9e", "\"\xf0\x9f\x93\x9e\""},  // four-byte character
      {"\xc2\x85", "\"\\u0085\""},                   // C1 control character
      {"\xff", "\"\\xff\""},                         // not UTF-8
      {"\xc0\x80", "\"\\xc0\\x80\""},                // overlong form
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},       // surrogate
      {"\xe2\x82", "\"\\xe2\\x82\""},                // cut short
  };
  for (const auto& c : cases) {
    std::string out = "k=";
    AppendFieldText(out, c.text);
    EXPECT_EQ(out, "k=" + std::string(c.expected)) << c.text;
  }
}

TEST(AppendQuotedTest, AlwaysQuotes) {
  const QuoteCase cases[] = {{"", "\"\""}, {"abc", "\"abc\""}, {"-1", "\"-1\""}};
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.text);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace sb::logging
