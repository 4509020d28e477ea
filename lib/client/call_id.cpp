/*
 * Puts call ids into request data and reads ids and errors back out of payloads. An id is written
 * as int64, but either integer width is read. A missing field gives nullopt.
 */
#include "lib/client/call_id.h"

#include <cstring>

#include "lib/infrastructure/ipc/codec/bson_types.h"

namespace sb::client {
namespace {

// An int64 element named "id": type, key with its 0, value.
constexpr std::size_t kIdElementSize = 1 + 3 + 8;

// Shifting puts the low byte first, as BSON requires, whatever the machine's byte order.
void StoreInt32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

void StoreInt64(char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

// The document's bytes are copied once with the element spliced in before
// its closing 0: no field is read or rebuilt.
ipc::Data WithId(const std::optional<ipc::Data>& data, std::int64_t id) {
  if (!data || data->BuildError()) return ipc::Data{{"id", id}};
  const std::string_view bytes = data->View().bytes();
  std::string spliced(bytes.size() + kIdElementSize, '\0');
  // The closing 0 is left out of the copy; the zero-filled string supplies a new one. For {x:
  // true}, 9 bytes long, the id element takes bytes 8 to 19, byte 20 stays 0 and the length
  // becomes 21.
  std::memcpy(spliced.data(), bytes.data(), bytes.size() - 1);
  char* element = spliced.data() + bytes.size() - 1;
  element[0] = static_cast<char>(ipc::codec::BsonType::kInt64);
  std::memcpy(element + 1, "id", 3);
  StoreInt64(element + 4, static_cast<std::uint64_t>(id));
  StoreInt32(spliced.data(), static_cast<std::uint32_t>(spliced.size()));
  return ipc::Data(ipc::DataView(spliced));
}

std::optional<std::int64_t> IdOf(const ipc::Payload& payload) {
  if (!payload.data) return std::nullopt;
  const std::optional<ipc::ValueView> id = payload.data->Find("id");
  if (!id) return std::nullopt;
  if (const auto wide = id->Int64()) return wide;
  if (const auto narrow = id->Int32()) return *narrow;
  return std::nullopt;
}

std::optional<std::string> ServiceErrorOf(const ipc::Payload& reply) {
  if (!reply.data) return std::nullopt;
  const std::optional<ipc::ValueView> error = reply.data->Find("error");
  if (!error) return std::nullopt;
  if (const auto text = error->Text()) return std::string(*text);
  // The field's presence alone marks a failure, so even {error: false} gets this text.
  return std::string("the service answered with an error");
}

}  // namespace sb::client
