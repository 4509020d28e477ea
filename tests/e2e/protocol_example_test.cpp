// The Python client of the protocol guide, run against the real service so
// that the guide's example keeps working.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace sb::e2e {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

struct Outcome final {
  int status = -1;
  std::string output;  // standard output and standard error together
};

Outcome RunExampleClient(const std::string& arguments) {
  Outcome outcome;
  const std::string command = std::string("'") + SB_EXAMPLE_CLIENT + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    outcome.output.append(buffer, count);
  }
  outcome.status = pclose(pipe);
  return outcome;
}

using ProtocolExampleTest = ServiceTest;

TEST_F(ProtocolExampleTest, GreetsIntroducesItselfAndGetsEveryPong) {
  const auto outcome =
      RunExampleClient("--port " + std::to_string(port_) + " --name guide-example --count 2");

  ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.output;
  EXPECT_THAT(outcome.output,
              ContainsRegex("greeting from Switchboard, which sees us as 127\\.0\\.0\\.1:[0-9]+\n"
                            "pong 1 in [0-9.]+ ms\n"
                            "pong 2 in [0-9.]+ ms\n"));
  EXPECT_TRUE(WaitForLog({"INFO", "Handshake received", {R"(interface={"name":"guide-example"})"}}));
}

// The service's broker handles no command of its own: one it does not know
// gets no answer before the pong, only a warning in the log.
TEST_F(ProtocolExampleTest, SendsACommandThatTheServiceReportsAsUnknown) {
  const auto outcome = RunExampleClient("--port " + std::to_string(port_) +
                                        " --send 1000 --data '{\"text\": \"hello\"}' --count 1");

  ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.output;
  EXPECT_THAT(outcome.output, ContainsRegex("which sees us as 127\\.0\\.0\\.1:[0-9]+\n"
                                            "pong 1 in [0-9.]+ ms\n"));
  EXPECT_TRUE(WaitForLog({"WARN", "Unknown command", {"command=1000"}}));
}

TEST(ProtocolExampleAloneTest, ReportsAServiceThatIsNotThereAndFails) {
  const auto outcome = RunExampleClient("--port " + std::to_string(FreeLoopbackPort()));

  ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.output;
  EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
  EXPECT_THAT(outcome.output, HasSubstr("switchboard_client: "));
  EXPECT_THAT(outcome.output, HasSubstr("refused"));
}

}  // namespace
}  // namespace sb::e2e
