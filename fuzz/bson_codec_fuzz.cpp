// Raw bytes, as base64 decoding hands them on, through the BSON codec.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/round_trip.h"
#include "lib/infrastructure/ipc/codec/bson_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const sb::ipc::codec::bsonCodec codec;
  sb::fuzz::CheckRoundTrip(codec, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
