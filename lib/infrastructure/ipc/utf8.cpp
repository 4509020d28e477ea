/*
 * Steps through the text one character at a time: an ASCII byte counts as one, and DecodeUtf8
 * measures the rest, giving 0 for a malformed sequence.
 */
#include "lib/infrastructure/ipc/utf8.h"

#include <cstddef>

#include "lib/infrastructure/logging/printable.h"

namespace sb::ipc {

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 1;
    if (static_cast<unsigned char>(text.front()) >= 0x80) {
      char32_t code_point = 0;
      length = logging::DecodeUtf8(text, code_point);
      if (length == 0) return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace sb::ipc
