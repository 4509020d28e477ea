#pragma once

#include <cstddef>
#include <string_view>

namespace sb::logging {

// The length of the well-formed UTF-8 sequence at the start of text and its
// code point; 0 when the first byte does not start one (overlong forms and
// surrogates included).
std::size_t DecodeUtf8(std::string_view text, char32_t& code_point);

// False for what can break a log line or change how it reads: control and
// format characters (bidirectional controls, zero-width characters, U+FEFF,
// the soft hyphen), line and paragraph separators, spaces other than the
// ASCII one, and noncharacters.
bool IsPrintable(char32_t code_point);

}  // namespace sb::logging
