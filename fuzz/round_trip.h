#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::fuzz {

// Ends the run so that libFuzzer keeps the input that got here.
[[noreturn]] inline void Fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(why.size()), why.data());
  std::abort();
}

// NaN is unequal even to itself, so a payload that holds one can never equal
// its copy; for such a payload the two encodings must match instead.
template <class PayloadCodec>
bool SamePayload(const PayloadCodec& codec, const ipc::Payload& first,
                        const ipc::Payload& second) {
  if (first == first) return first == second;
  return codec.Encode(first).value == codec.Encode(second).value;
}

// Whatever the codec accepts must survive its own encoding: encoding it
// succeeds and decoding that gives the same payload back.
template <class PayloadCodec>
void CheckRoundTrip(const PayloadCodec& codec, const std::string& input) {
  const auto [first, refused] = codec.Decode(input);
  if (refused) return;
  const auto [encoded, encode_error] = codec.Encode(first);
  if (encode_error) Fail("encoding an accepted payload failed", encode_error.Text());
  const auto [second, decode_error] = codec.Decode(encoded);
  if (decode_error) Fail("decoding a re-encoded payload failed", decode_error.Text());
  if (!SamePayload(codec, first, second)) Fail("round trip", "the two decoded payloads differ");
}

}  // namespace sb::fuzz
