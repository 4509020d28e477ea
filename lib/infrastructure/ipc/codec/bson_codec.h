#pragma once

#include <string>

#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc::codec {

// A Payload as one BSON document {"command": int64, "data": document or
// null}. Decoding accepts any byte string and refuses what is not exactly
// one well-formed document; on an error the payload may be partly filled.
// A decoded payload keeps the bytes it was given and reads its data there.
class bsonCodec final : public Codec<ipc::Payload, std::string, std::string> {
 public:
  Result<std::string> Encode(const ipc::Payload& payload) const override;
  Result<ipc::Payload> Decode(std::string bytes) const override;
};

}  // namespace sb::ipc::codec
