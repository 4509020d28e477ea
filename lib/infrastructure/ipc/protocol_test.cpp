/*
 * Checks the pong's exact encoded line, what tells a pong from other payloads, and how deep data
 * may nest and still decode, with payloads passed through the codec.
 */
#include "lib/infrastructure/ipc/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::ipc {
namespace {

TEST(ProtocolTest, PongIsAPingWithPongTrue) {
  const auto [line, error] = Codec().Encode(PongPayload());
  ASSERT_FALSE(error) << error.Text();
  // The whole line is compared, so a change in field order, number width or line ending fails
  // here.
  EXPECT_EQ(line, "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\n");
  EXPECT_TRUE(IsPong(PongPayload()));
}

TEST(ProtocolTest, OnlyAPingWithPongTrueIsAPong) {
  struct Case {
    Payload payload;
    bool pong;
  };
  // Only the boolean true counts, not the text "true" or the number 1; extra keys do not matter.
  const Case cases[] = {
      {Payload{CommandPing, Data{{"pong", true}}}, true},
      {Payload{CommandPing, Data{{"pong", true}, {"extra", 1}}}, true},
      {Payload{CommandPing, std::nullopt}, false},
      {Payload{CommandPing, Data{}}, false},
      {Payload{CommandPing, Data{{"pong", false}}}, false},
      {Payload{CommandPing, Data{{"pong", "true"}}}, false},
      {Payload{CommandPing, Data{{"pong", 1}}}, false},
      {Payload{CommandHandshake, Data{{"pong", true}}}, false},
      {Payload{7, Data{{"pong", true}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPong(c.payload), c.pong) << c.payload.command << " " << Codec().Encode(c.payload).value;
  }
}

// Whether a payload whose data is `levels` deep (maps inside the data map,
// each under key "a") comes back from its line.
bool Decodes(int levels) {
  Data data;
  // The empty map is level 1 and each turn wraps it once: three levels give {a: {a: {}}}.
  for (int i = 1; i < levels; ++i) data = Data{{"a", std::move(data)}};
  const auto [line, error] = Codec().Encode(Payload{7, std::move(data)});
  // Encoding must succeed even past the limit, so that a false result comes from decoding alone.
  EXPECT_FALSE(error) << error.Text();
  return !Codec().Decode(std::string_view(line).substr(0, line.size() - 1)).error;
}

TEST(ProtocolTest, DataNestedToTheExportedDepthDecodesAndOneLevelMoreDoesNot) {
  EXPECT_TRUE(Decodes(kMaxNesting));
  EXPECT_FALSE(Decodes(kMaxNesting + 1));
}

}  // namespace
}  // namespace sb::ipc
