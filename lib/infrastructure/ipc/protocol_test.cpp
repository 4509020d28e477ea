#include "lib/infrastructure/ipc/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::ipc {
namespace {

TEST(ProtocolTest, PongIsAPingWithPongTrue) {
  const auto [line, error] = Codec().Encode(PongPayload());
  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(line, "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\n");
  EXPECT_TRUE(IsPong(PongPayload()));
}

TEST(ProtocolTest, OnlyAPingWithPongTrueIsAPong) {
  struct Case {
    Payload payload;
    bool pong;
  };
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

}  // namespace
}  // namespace sb::ipc
