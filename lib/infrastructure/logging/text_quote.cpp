/*
 * Writes text into a log line in a form that keeps the line whole. AppendFieldText leaves plain
 * ASCII bare and hands the rest to AppendQuoted, which takes one character at a time. ASCII goes
 * through a switch of escapes; other bytes are decoded first, then kept or escaped by whether they
 * are printable.
 */
#include "lib/infrastructure/logging/text_quote.h"

#include <cstddef>
#include <cstdint>

#include "lib/infrastructure/logging/printable.h"

namespace sb::logging {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool NeedsQuote(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes from 0x80 up also force quotes, so printable non-ASCII text is quoted though not
    // escaped.
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\') return true;
  }
  return false;
}

void AppendHexEscape(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  // Highest digit first: four digits use the shifts 12, 8, 4 and 0, so 0x85 is written as 0085.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xf];
}

void AppendCodePointEscape(std::string& out, char32_t code_point) {
  if (code_point <= 0xffff) {
    AppendHexEscape(out, 'u', code_point, 4);
  } else {
    AppendHexEscape(out, 'U', code_point, 8);
  }
}

void AppendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    AppendHexEscape(out, 'x', c, 2);
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

void AppendFieldText(std::string& out, std::string_view text) {
  if (NeedsQuote(text)) {
    AppendQuoted(out, text);
  } else {
    out += text;
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text.front());
    // ASCII must be handled before decoding, because DecodeUtf8 returns 0 for these leads and they
    // would come out as hex escapes.
    if (lead < 0x80) {
      AppendEscapedAscii(out, lead);
      text.remove_prefix(1);
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = DecodeUtf8(text, code_point);
    // Only the lead byte is escaped and decoding resumes at the next one, so a valid character
    // after a bad byte is still kept.
    if (length == 0) {
      AppendHexEscape(out, 'x', lead, 2);
      text.remove_prefix(1);
    } else if (!IsPrintable(code_point)) {
      AppendCodePointEscape(out, code_point);
      text.remove_prefix(length);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  out += '"';
}

}  // namespace sb::logging
