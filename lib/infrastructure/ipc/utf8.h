#pragma once

#include <string_view>

namespace sb::ipc {

// Whether text is well-formed UTF-8 throughout: ASCII, and multi-byte
// sequences in their shortest form, none a surrogate or past U+10FFFF.
// BSON texts from a client may hold any bytes; check before treating one as text.
bool IsValidUtf8(std::string_view text);

}  // namespace sb::ipc
