#include "lib/infrastructure/ipc/message_codec.h"

#include <utility>

namespace sb::ipc {

codec::Result<std::string> Codec::Encode(const Payload& payload) const {
  auto [bytes, bson_error] = bson_codec_.Encode(payload);
  if (bson_error) return {std::string(), bson_error};
  return base64_codec_.EncodeLine(bytes);
}

codec::Result<Payload> Codec::Decode(std::string_view line) const {
  auto [bytes, error] = base64_codec_.Decode(line);
  if (error) return {Payload(), error};
  return bson_codec_.Decode(std::move(bytes));
}

}  // namespace sb::ipc
