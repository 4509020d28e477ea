#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/codec/document.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc::codec {

// Writes `fields` as one BSON document, in their order.
Result<std::string> WriteDocument(std::span<const Field> fields);

// A payload's BSON document, {"command": int64, "data": document or null},
// as it is laid out: `head` (the length, the command and the data's key),
// then the data document's bytes where the payload keeps them (none for
// null), then one 0 byte. Laying it out copies no data.
struct PayloadDocument {
  static constexpr char kEnd = 0;
  std::array<char, 27> head;
  std::string_view data;

  std::string_view Head() const { return std::string_view(head.data(), head.size()); }
};
Result<PayloadDocument> LayOutPayload(const ipc::Payload& payload);

// Writes `payload` as one BSON document, laid out as above.
Result<std::string> WritePayload(const ipc::Payload& payload);

}  // namespace sb::ipc::codec
