#pragma once

#include <string>

#include "lib/infrastructure/errors/error.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc::codec {

// How deep a payload's data may nest: the data map is level 1, and each map
// or list inside a value one level more. Deeper data is refused: checking,
// comparing and rendering a value recurse once per level, and a crafted line
// could otherwise exhaust the stack.
inline constexpr int kMaxNesting = 100;

// Reads `bytes`, which must be exactly one BSON document, into a zero
// `payload`, whose data keeps the bytes. Safe on any input; on an error
// `payload` may be partly filled.
Error ReadPayload(std::string bytes, ipc::Payload& payload);

}  // namespace sb::ipc::codec
