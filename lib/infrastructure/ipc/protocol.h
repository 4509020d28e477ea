#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc {

// The TCP port of the service when none is given, to it or to a client.
inline constexpr std::uint16_t kDefaultPort = 23092;

// A line carries at most a 16 MiB document; its base64 text is at most this long.
inline constexpr std::size_t kMaxLineText = 4 * (((std::size_t{16} << 20) + 2) / 3);

// The answer to a ping: {command: CommandPing, data: {pong: true}}.
Payload PongPayload();

// A ping whose data holds "pong" as true answers a ping, so it is not
// answered again; any other ping is.
bool IsPong(const Payload& payload);

}  // namespace sb::ipc
