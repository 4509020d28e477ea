#pragma once

#include <span>
#include <string>

#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/codec/document.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc::codec {

// Writes `fields` as one BSON document, in their order.
Result<std::string> WriteDocument(std::span<const Field> fields);

// Writes `payload` as one BSON document: "command" as int64, then "data" as
// an embedded document or null.
Result<std::string> WritePayload(const ipc::Payload& payload);

}  // namespace sb::ipc::codec
