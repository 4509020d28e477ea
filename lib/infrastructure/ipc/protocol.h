#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/infrastructure/ipc/codec/bson_types.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc {

// The TCP port of the service when none is given, to it or to a client.
inline constexpr std::uint16_t kDefaultPort = 23092;

// The largest document a line carries.
inline constexpr std::size_t kMaxDocumentSize = std::size_t{16} << 20;
// The longest base64 text of a line (a "\r" before its "\n" not counted).
inline constexpr std::size_t kMaxLineText = 4 * ((kMaxDocumentSize + 2) / 3);
// How deep a line's data may nest, the data map being level 1.
inline constexpr int kMaxNesting = codec::kMaxNesting;

// Whether a line's text would carry more than the largest document. At
// kMaxLineText its last group may carry one or two bytes too many.
bool TextTooLong(std::string_view text);

// The answer to a ping: {command: CommandPing, data: {pong: true}}.
Payload PongPayload();

// A ping whose data holds "pong" as true answers a ping, so it is not
// answered again; any other ping is.
bool IsPong(const Payload& payload);

}  // namespace sb::ipc
