#pragma once

#include <string>
#include <string_view>

#include "lib/infrastructure/ipc/codec/base64_codec.h"
#include "lib/infrastructure/ipc/codec/bson_codec.h"
#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc {

// One IPC message line: the base64 text of the payload's BSON document,
// then "\n". Holds no state of its own, so one Codec serves many tasks.
class Codec final : public codec::Codec<Payload, std::string, std::string_view> {
 public:
  codec::Result<std::string> Encode(const Payload& payload) const override;
  // Takes the line with or without its "\n"; the payload keeps the decoded
  // bytes, not the line.
  codec::Result<Payload> Decode(std::string_view line) const override;

 private:
  codec::bsonCodec bson_codec_;
  codec::base64Codec base64_codec_;
};

}  // namespace sb::ipc
