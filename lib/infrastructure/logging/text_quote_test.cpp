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

// What could split a line or change how it reads is escaped; other
// non-ASCII text stays readable.
TEST(AppendFieldTextTest, EscapesWhatIsNotPrintableAndKeepsPrintableText) {
  const QuoteCase cases[] = {
      {"a\xe2\x80\xae" "b\xe2\x80\xa8" "c\xc2\xa0" "d", "\"a\\u202eb\\u2028c\\u00a0d\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},      // zero-width space
      {"\xe2\x80\x8d", "\"\\u200d\""},      // zero-width joiner
      {"\xef\xbb\xbf", "\"\\ufeff\""},      // byte order mark
      {"\xc2\xad", "\"\\u00ad\""},          // soft hyphen
      {"\xe2\x81\xa6", "\"\\u2066\""},      // left-to-right isolate
      {"\xd8\x9c", "\"\\u061c\""},          // Arabic letter mark
      {"\xe2\x80\xa9", "\"\\u2029\""},      // paragraph separator
      {"\xe1\x9a\x80", "\"\\u1680\""},      // Ogham space mark
      {"\xe3\x80\x80", "\"\\u3000\""},      // ideographic space
      {"\xef\xbf\xbe", "\"\\ufffe\""},      // noncharacter
      {"\xef\xb7\x90", "\"\\ufdd0\""},      // noncharacter
      {"\xf0\x9f\xbf\xbf", "\"\\U0001ffff\""},  // noncharacter beyond the first plane
      {"\xf3\xa0\x81\x81", "\"\\U000e0041\""},  // tag character
      {"\xf0\x9d\x85\xb3", "\"\\U0001d173\""},  // musical format character
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},         // CJK
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji
      {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},         // hyphenation point, next to the separators
      {"\xe2\x80\xb0", "\"\xe2\x80\xb0\""},         // per mille sign, after the bidirectional controls
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},         // replacement character
  };
  for (const auto& c : cases) {
    std::string out;
    AppendFieldText(out, c.text);
    EXPECT_EQ(out, c.expected) << c.expected;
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
