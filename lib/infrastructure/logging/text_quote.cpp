#include "lib/infrastructure/logging/text_quote.h"

#include <cstddef>
#include <cstdint>

namespace sb::logging {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool NeedsQuote(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\') return true;
  }
  return false;
}

// The length of the well-formed UTF-8 sequence at the start of text and its
// code point; 0 when the first byte does not start one (overlong forms and
// surrogates included).
std::size_t DecodeUtf8(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80, code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800, code_point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  const bool surrogate = code_point >= 0xd800 && code_point <= 0xdfff;
  if (code_point < min || code_point > 0x10ffff || surrogate) return 0;
  return length;
}

void AppendHexEscape(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xf];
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
    if (lead < 0x80) {
      AppendEscapedAscii(out, lead);
      text.remove_prefix(1);
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = DecodeUtf8(text, code_point);
    if (length == 0) {
      AppendHexEscape(out, 'x', lead, 2);
      text.remove_prefix(1);
    } else if (code_point < 0xa0) {  // C1 control characters
      AppendHexEscape(out, 'u', code_point, 4);
      text.remove_prefix(length);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  out += '"';
}

}  // namespace sb::logging
