#pragma once

#include <string>

#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/payload.h"

namespace sb::codec {

// Writes `payload` as one BSON document: "command" as int64, then "data" as
// an embedded document or null.
Result<std::string> WritePayload(const ipc::Payload& payload);

}  // namespace sb::codec
