#pragma once

#include <string>

#include "lib/infrastructure/errors/error.h"
#include "lib/infrastructure/ipc/codec/bson_types.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc::codec {

// Reads `bytes`, which must be exactly one BSON document, into a zero
// `payload`, whose data keeps the bytes. Safe on any input; on an error
// `payload` may be partly filled.
Error ReadPayload(std::string bytes, ipc::Payload& payload);

}  // namespace sb::ipc::codec
