/*
 * Pins the line format of a payload in both directions and the errors for lines that break it.
 * Fixed texts check encoder and decoder separately, since a round trip alone would still pass if
 * both changed in the same way. Refusals are matched on message text, so rewording an error in the
 * codecs fails tests here.
 */
#include "lib/infrastructure/ipc/message_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace sb::ipc {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The document's 40 bytes make 56 base64 characters, padding included, so the "\n" sits at index
// 56.
const std::string kPongLine = "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\n";
const Payload kPong{CommandPing, Data{{"pong", true}}};

TEST(MessageCodecTest, EncodesPongAsOneLine) {
  const auto [line, error] = Codec().Encode(kPong);
  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(line, kPongLine);
}

TEST(MessageCodecTest, EncodesPingWithoutData) {
  const auto [line, error] = Codec().Encode(Payload{CommandPing});
  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(line, "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n");
}

TEST(MessageCodecTest, DecodesPongLineInEveryAcceptedShape) {
  // Line breaks are skipped wherever they stand: after the text, as "\r\n", or between two of its
  // characters.
  const std::string kShapes[] = {
      kPongLine,
      "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==",
      "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\r\n",
      "KAAAABJjb21tYW5kAAACAAAA\nAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\n",
  };
  for (const std::string& line : kShapes) {
    const auto [payload, error] = Codec().Decode(line);
    ASSERT_FALSE(error) << line << ": " << error.Text();
    EXPECT_EQ(payload, kPong) << line;
  }
}

TEST(MessageCodecTest, RoundTripsHandshake) {
  const Payload handshake{CommandHandshake, Data{{"name", "a"}, {"address", "b"}}};
  const auto [line, encode_error] = Codec().Encode(handshake);
  ASSERT_FALSE(encode_error) << encode_error.Text();

  const auto [payload, decode_error] = Codec().Decode(line);

  ASSERT_FALSE(decode_error) << decode_error.Text();
  EXPECT_EQ(payload, handshake);
}

TEST(MessageCodecTest, EncodingErrorGivesNoText) {
  // 2^63 is one more than BSON's signed 64-bit integer can hold.
  const auto [line, error] = Codec().Encode(Payload{Command{1} << 63});
  ASSERT_TRUE(error);
  EXPECT_THAT(std::string(error.Text()), StartsWith("cannot encode command"));
  EXPECT_EQ(line, "");
}

// A base64 error comes with an empty payload, even when the text before the
// bad character holds a whole document.
TEST(MessageCodecTest, Base64ErrorGivesEmptyPayload) {
  // Keeps the whole text and puts the bad character where the "\n" was, so the reported offset is
  // 56.
  const auto [payload, error] = Codec().Decode(kPongLine.substr(0, 56) + "!\n");
  ASSERT_TRUE(error);
  EXPECT_THAT(std::string(error.Text()), HasSubstr("illegal base64 data at input byte 56"));
  EXPECT_EQ(payload, Payload());
}

TEST(MessageCodecTest, RefusesLinesThatHoldNoSingleDocument) {
  struct Case {
    std::string line;
    std::string error;
  };
  // The empty line passes base64 as zero bytes and is refused only as BSON. The second lacks its
  // "==": 54 characters leave a last group of two.
  const Case kCases[] = {
      {"\n", "BSON data of 0 bytes holds no document"},
      {"KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA\n", "incomplete base64 quantum"},
      // The pong document with its length field raised to 41.
      {"KQAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\n",
       "invalid document length 41 for 40 bytes"},
  };
  for (const Case& c : kCases) {
    const auto [payload, error] = Codec().Decode(c.line);
    ASSERT_TRUE(error) << c.line;
    EXPECT_THAT(std::string(error.Text()), HasSubstr(c.error)) << c.line;
  }
}

}  // namespace
}  // namespace sb::ipc
