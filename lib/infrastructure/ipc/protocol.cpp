/*
 * Bounds a line's base64 text by the bytes it would carry, and builds and recognises the answer to
 * a ping.
 */
#include "lib/infrastructure/ipc/protocol.h"

#include <algorithm>

namespace sb::ipc {

// Line breaks and padding carry no bytes; every other 4 characters carry 3.
bool TextTooLong(std::string_view text) {
  if (text.size() != kMaxLineText) return text.size() > kMaxLineText;
  // With two "=", 22369622 characters carry 16777216 bytes, which just fits; with one, 16777217,
  // which does not.
  const auto carrying = text.size() - static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
                          return c == '\r' || c == '=';
                        }));
  return carrying * 3 / 4 > kMaxDocumentSize;
}

Payload PongPayload() { return Payload{CommandPing, Data{{"pong", true}}}; }

bool IsPong(const Payload& payload) {
  if (payload.command != CommandPing || !payload.data) return false;
  const std::optional<ValueView> pong = payload.data->Find("pong");
  return pong && pong->Bool() == true;
}

}  // namespace sb::ipc
