/*
 * Checks the command line parser through its one entry point: each test passes literal argument
 * lists without the program name and looks at which alternative of the returned variant comes
 * back. The option tests unwrap the expected struct with std::get, so a parse that ends in help or
 * a usage error throws std::bad_variant_access and fails the test. The help and error tests walk
 * tables of cases with std::get_if instead, which lets a failure name its case.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/cli_options.h"

namespace sb::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lets a test write its arguments as a braced list; the vector converts to the span that the
// parser takes and outlives the call.
ParsedCommandLine Parse(const std::vector<const char*>& args) { return ParseCommandLine(args); }

TEST(CliOptionsTest, PingTakesDefaultsAndBothOptionForms) {
  const auto defaults = std::get<PingOptions>(Parse({"ping"}));
  EXPECT_EQ(defaults.endpoint.host, "127.0.0.1");
  // The literal makes this fail when ipc::kDefaultPort changes, which a comparison with the
  // constant would not.
  EXPECT_EQ(defaults.endpoint.port, 23092);
  EXPECT_EQ(defaults.count, 1);

  const auto given =
      std::get<PingOptions>(Parse({"ping", "--host", "::1", "--port=4000", "--count", "3"}));
  // The colons belong to the value, which must arrive whole and without brackets; Describe adds
  // those for display.
  EXPECT_EQ(given.endpoint.host, "::1");
  EXPECT_EQ(given.endpoint.port, 4000);
  EXPECT_EQ(given.count, 3);
}

TEST(CliOptionsTest, SendBuildsThePayload) {
  const auto options = std::get<SendOptions>(
      Parse({"send", "--command", "7", "--data", R"({"name":"alice"})", "--timeout", "0.5"}));
  EXPECT_EQ(options.payload, (ipc::Payload{7, ipc::Data{{"name", std::string("alice")}}}));
  // 0.5 has an exact binary form, so comparing the doubles for equality is sound here.
  EXPECT_EQ(options.timeout, Seconds(0.5));

  const auto bare = std::get<SendOptions>(Parse({"send", "--command=512"}));
  // Without --data the payload carries absent data, which does not compare equal to an empty map.
  EXPECT_EQ(bare.payload, (ipc::Payload{512, std::nullopt}));
  EXPECT_EQ(bare.timeout, Seconds(2.0));
}

TEST(CliOptionsTest, BenchTakesConnectionsAndSeconds) {
  const auto defaults = std::get<BenchOptions>(Parse({"bench"}));
  EXPECT_EQ(defaults.connections, 1);
  EXPECT_EQ(defaults.duration, Seconds(5.0));

  const auto given =
      std::get<BenchOptions>(Parse({"bench", "--connections", "50", "--seconds", "2"}));
  EXPECT_EQ(given.connections, 50);
  EXPECT_EQ(given.duration, Seconds(2.0));
}

TEST(CliOptionsTest, WatchTakesAPayloadToSendFirst) {
  const auto bare = std::get<WatchOptions>(Parse({"watch"}));
  EXPECT_EQ(bare.first, std::nullopt);

  const auto given = std::get<WatchOptions>(
      Parse({"watch", "--send", "2000", "--data", R"({"subject":"news"})", "--name=watcher"}));
  // --send gives the command and --data its map, and the two make one payload; --data alone is
  // among the usage errors below.
  EXPECT_EQ(given.first, (ipc::Payload{2000, ipc::Data{{"subject", std::string("news")}}}));
  EXPECT_EQ(given.endpoint.name, "watcher");
}

TEST(CliOptionsTest, EveryCommandTakesAName) {
  // An empty name stands for "not given", which is why an explicit `--name=` is a usage error and
  // not another way to ask for the default.
  EXPECT_EQ(std::get<PingOptions>(Parse({"ping"})).endpoint.name, "");
  EXPECT_EQ(std::get<PingOptions>(Parse({"ping", "--name", "probe"})).endpoint.name, "probe");
  EXPECT_EQ(std::get<SendOptions>(Parse({"send", "--command=1", "--name=a"})).endpoint.name, "a");
  EXPECT_EQ(std::get<BenchOptions>(Parse({"bench", "--name", "load"})).endpoint.name, "load");
}

TEST(CliOptionsTest, HelpIsAnsweredEvenBesideBadArguments) {
  struct Case {
    std::vector<const char*> args;
    std::string usage_line;
  };
  // The send case puts a non-numeric command before --help and still expects help, so the parser
  // must not answer with an error before it has looked for help in the remaining arguments.
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: switchboard-cli <command>"},
      {{"-h"}, "Usage: switchboard-cli <command>"},
      {{"ping", "--help"}, "Usage: switchboard-cli ping"},
      {{"send", "--command", "x", "--help"}, "Usage: switchboard-cli send"},
      {{"bench", "-h"}, "Usage: switchboard-cli bench"},
      {{"watch", "--help"}, "Usage: switchboard-cli watch"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.args);
    const auto* help = std::get_if<HelpRequest>(&parsed);
    // Fatal, because the next check dereferences the pointer; the first case that is not help ends
    // the whole test.
    ASSERT_NE(help, nullptr) << c.usage_line;
    EXPECT_THAT(help->text, StartsWith(c.usage_line));
  }
}

TEST(CliOptionsTest, BadCommandLinesAreUsageErrors) {
  struct Case {
    std::vector<const char*> args;
    std::string message_part;
  };
  // Several cases sit right at a limit: ports 0 and 65536 are the neighbours of the range 1 to
  // 65535, and a count of 0 is one too few. `2x` must be refused although it starts with a number,
  // so parsing has to consume the whole value. `nan` would slip through a check written as `value
  // <= 0`, since such comparisons with it are false.
  const std::vector<Case> cases = {
      {{}, "missing command"},
      {{"pong"}, "unknown command \"pong\""},
      {{"ping", "extra"}, "unexpected argument \"extra\""},
      {{"ping", "--bogus", "1"}, "unknown option --bogus"},
      {{"ping", "--port"}, "option --port needs a value"},
      {{"ping", "--port", "0"}, "--port: invalid value \"0\""},
      {{"ping", "--port", "65536"}, "--port: invalid value \"65536\""},
      {{"ping", "--host="}, "--host: invalid value \"\""},
      {{"ping", "--count", "0"}, "--count: invalid value \"0\""},
      {{"ping", "--count", "2x"}, "--count: invalid value \"2x\""},
      {{"send"}, "option --command is required"},
      {{"send", "--command", "-1"}, "--command: invalid value \"-1\""},
      {{"send", "--command", "7", "--data", "[1]"}, "data must be a JSON object or null"},
      {{"send", "--command", "7", "--data", "{"}, "bad JSON data"},
      {{"send", "--command", "7", "--timeout", "nan"}, "--timeout: invalid value \"nan\""},
      {{"bench", "--seconds", "0"}, "--seconds: invalid value \"0\""},
      {{"bench", "--connections", "-3"}, "--connections: invalid value \"-3\""},
      {{"ping", "--name="}, "--name: invalid value \"\""},
      {{"watch", "--data", "{}"}, "option --data needs --send"},
      {{"watch", "--send", "x"}, "--send: invalid value \"x\""},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.args);
    const auto* error = std::get_if<UsageError>(&parsed);
    ASSERT_NE(error, nullptr) << c.message_part;
    EXPECT_THAT(error->message, HasSubstr(c.message_part));
    // Matches just the tail of the hint that points to the help, so one check serves the errors of
    // all commands.
    EXPECT_THAT(error->message, HasSubstr("--help' for usage"));
  }
}

}  // namespace
}  // namespace sb::cli
