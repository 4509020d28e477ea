/*
 * Tests the round-trip check itself by giving it a codec whose encoding can be spoiled. Decoding
 * goes straight to the BSON codec, while each successful encoding passes through the chosen
 * rewrite, so a test picks the fault and names the message it must cause.
 */
#include "fuzz/round_trip.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "lib/infrastructure/ipc/codec/bson_codec.h"

namespace sb::fuzz {
namespace {

using Rewrite = std::function<ipc::codec::Result<std::string>(std::string)>;

// The BSON codec with a fault put into its encoding.
class RewritingCodec final : public ipc::codec::Codec<ipc::Payload, std::string, std::string> {
 public:
  explicit RewritingCodec(Rewrite rewrite) : rewrite_(std::move(rewrite)) {}

  ipc::codec::Result<std::string> Encode(const ipc::Payload& payload) const override {
    auto [bytes, error] = bson_.Encode(payload);
    if (error) return {std::string(), error};
    return rewrite_(std::move(bytes));
  }
  ipc::codec::Result<ipc::Payload> Decode(std::string bytes) const override {
    return bson_.Decode(std::move(bytes));
  }

 private:
  ipc::codec::bsonCodec bson_;
  Rewrite rewrite_;
};

ipc::codec::Result<std::string> Unchanged(std::string bytes) { return {std::move(bytes), {}}; }

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// {512, {pong: true}}
const std::string kPong = Bytes({0x28, 0, 0, 0, 0x12, 'c', 'o', 'm', 'm', 'a', 'n', 'd', 0,
                                 0, 2, 0, 0, 0, 0, 0, 0, 0x03, 'd', 'a', 't', 'a', 0,
                                 0x0c, 0, 0, 0, 0x08, 'p', 'o', 'n', 'g', 0, 1, 0, 0});
// {9, {n: NaN}}
const std::string kNan = Bytes({0x2c, 0, 0, 0, 0x12, 'c', 'o', 'm', 'm', 'a', 'n', 'd', 0,
                                9, 0, 0, 0, 0, 0, 0, 0, 0x03, 'd', 'a', 't', 'a', 0,
                                0x10, 0, 0, 0, 0x01, 'n', 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x7f, 0, 0});
// The length prefix alone takes 4 bytes and these are 3, so decoding refuses them and the check
// returns early.
const std::string kRefused = Bytes({0x05, 0, 0});

TEST(RoundTripTest, PassesWhatASoundCodecAcceptsOrRefuses) {
  const RewritingCodec codec(Unchanged);
  for (const std::string& input : {kPong, kNan, kRefused}) CheckRoundTrip(codec, input);
}

TEST(RoundTripTest, EndsTheRunWhenTheRoundTripBreaks) {
  const struct {
    const char* fault;
    Rewrite rewrite;
    const char* message;
  } cases[] = {
      {"encoding fails",
       [](std::string) -> ipc::codec::Result<std::string> { return {std::string(), Error("full")}; },
       "encoding an accepted payload failed: full"},
      {"encoding cannot be decoded",
       [](std::string bytes) { return Unchanged(bytes + "x"); },
       "decoding a re-encoded payload failed"},
      {"encoding changes the command",
       [](std::string bytes) {
         // Byte 13 is the low byte of the command's int64, after 4 bytes of length, 1 of type and
         // 8 of key. 512 becomes 513: still a valid document, but another payload.
         ++bytes[13];
         return Unchanged(std::move(bytes));
       },
       "round trip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const RewritingCodec codec(c.rewrite);
    // The check runs in a child process, whose stderr is matched against the message, so its abort
    // does not end the tests.
    EXPECT_DEATH(CheckRoundTrip(codec, kPong), c.message);
    // NaN payloads are compared by their encodings, which are rewritten again: 9 was decoded back
    // as 10, and the two now encode as 10 and 11.
    EXPECT_DEATH(CheckRoundTrip(codec, kNan), c.message);
  }
}

}  // namespace
}  // namespace sb::fuzz
