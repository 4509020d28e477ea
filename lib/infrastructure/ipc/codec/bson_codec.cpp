/*
 * Passes each direction on to the BSON writer or reader; decoding moves the bytes into the reader
 * and returns the payload together with the error.
 */
#include "lib/infrastructure/ipc/codec/bson_codec.h"

#include <utility>

#include "lib/infrastructure/ipc/codec/bson_reader.h"
#include "lib/infrastructure/ipc/codec/bson_writer.h"

namespace sb::ipc::codec {

Result<std::string> bsonCodec::Encode(const ipc::Payload& payload) const {
  return WritePayload(payload);
}

Result<ipc::Payload> bsonCodec::Decode(std::string bytes) const {
  ipc::Payload payload;
  Error error = ReadPayload(std::move(bytes), payload);
  return {std::move(payload), error};
}

}  // namespace sb::ipc::codec
