/*
 * Compares complete console lines, byte for byte, with what logger calls should produce. A test
 * passes the options of a CapturedConsole to Configure, logs through NewLogger or Global, and then
 * looks at the captured lines. Configure itself logs an info event, so at levels 0 to 2 the first
 * captured line belongs to it and most tests skip it through Lines. The time zone has to be in the
 * environment before Configure runs, because that is when it is read.
 */
#include "lib/infrastructure/logging/console_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/infrastructure/logging/console_testing.h"
#include "lib/infrastructure/logging/json_field.h"

namespace sb::logging {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;

// Golden lines: every test configures its own root logger on a captured
// console with a fixed clock, in a given time zone.
class ConsoleLineTest : public ::testing::Test {
 protected:
  // The root logger is process-wide; emptying it keeps one test's options from reaching the next.
  void TearDown() override { ResetRootForTesting(); }

  // The lines written after the configuration event.
  std::vector<std::string> Lines(const CapturedConsole& console) const {
    // Needs the configuration event to be there: at level 3 it is not written, and this would cut
    // off a real line or step past the end of an empty list.
    return {console.lines().begin() + 1, console.lines().end()};
  }

  ScopedEnv tz_{"TZ", "UTC"};
};

struct TimeZoneCase {
  const char* tz;
  bool color;
  std::string_view expected;
};

TEST_F(ConsoleLineTest, ConfigurationEventInLocalTime) {
  // A TZ offset is what must be added to local time to reach UTC, so "IST-5:30" lies east and
  // turns 14:07 into 19:37+05:30. On 5 March daylight time has not begun in EST5EDT, hence -05:00.
  const TimeZoneCase cases[] = {
      {"UTC", false, "2024-03-05T14:07:09.12Z [INFO] Logging configured to level info\n"},
      {"IST-5:30", false,
       "2024-03-05T19:37:09.12+05:30 [INFO] Logging configured to level info\n"},
      {"EST5EDT", false,
       "2024-03-05T09:07:09.12-05:00 [INFO] Logging configured to level info\n"},
      {"UTC", true,
       "\x1b[90m2024-03-05T14:07:09.12Z\x1b[0m [INFO] \x1b[1mLogging configured to level "
       "info\x1b[0m\n"},
      {"IST-5:30", true,
       "\x1b[90m2024-03-05T19:37:09.12+05:30\x1b[0m [INFO] \x1b[1mLogging configured to level "
       "info\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    // Overrides the fixture's UTC for this case and must come before Configure.
    ScopedEnv tz("TZ", c.tz);
    CapturedConsole console(c.color);
    Configure(2, console.Options());
    EXPECT_THAT(console.lines(), ElementsAre(c.expected)) << c.tz << (c.color ? " in colour" : "");
  }
}

struct TimeCase {
  std::chrono::system_clock::time_point time;
  std::string_view expected;
};

TEST_F(ConsoleLineTest, FractionOfTheSecondWithoutTrailingZeros) {
  // The fixed time ends in .12 s; without those 120 ms it is a whole second, to which the cases
  // add their own fraction.
  const auto whole = FixedTime() - milliseconds(120);
  const TimeCase cases[] = {
      {whole, "2024-03-05T14:07:09Z"},
      {whole + nanoseconds(1), "2024-03-05T14:07:09.000000001Z"},
      {whole + nanoseconds(123456789), "2024-03-05T14:07:09.123456789Z"},
      {whole + milliseconds(500), "2024-03-05T14:07:09.5Z"},
      {whole + nanoseconds(100000), "2024-03-05T14:07:09.0001Z"},
      {std::chrono::system_clock::time_point() - milliseconds(500), "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    CapturedConsole console(false, c.time);
    // Level 3 holds back the info event of Configure, so the warning is the sole line and lines()
    // can be compared directly.
    Configure(3, console.Options());
    NewLogger("t").Warn().Send();
    EXPECT_THAT(console.lines(), ElementsAre(std::string(c.expected) + " [WARN] module=t\n"));
  }
}

struct ColorCase {
  bool color;
  std::string_view expected;
};

TEST_F(ConsoleLineTest, ErrorFirstThenKeysInByteOrderWithAndWithoutColour) {
  // "addr" sorts before "error" in bytes, so this order shows that "error" is moved to the front.
  // Its value carries two resets, one closing the bold and one closing the red.
  const ColorCase cases[] = {
      {true,
       "\x1b[90m2024-03-05T14:07:09.12Z\x1b[0m [ERROR] \x1b[1mRead failed\x1b[0m "
       "\x1b[36merror=\x1b[0m\x1b[31m\x1b[1m\"read: connection reset\"\x1b[0m\x1b[0m "
       "\x1b[36maddr=\x1b[0m127.0.0.1:5000 "
       "\x1b[36mmodule=\x1b[0m\"IPC hub\"\n"},
      {false,
       "2024-03-05T14:07:09.12Z [ERROR] Read failed error=\"read: connection reset\" "
       "addr=127.0.0.1:5000 module=\"IPC hub\"\n"},
  };
  for (const auto& c : cases) {
    CapturedConsole console(c.color);
    Configure(0, console.Options());
    NewLogger("IPC hub")
        .With("addr", "127.0.0.1:5000")
        .Error()
        .Err(Error("read: connection reset"))
        .Msg("Read failed");
    EXPECT_THAT(Lines(console), ElementsAre(c.expected)) << (c.color ? "in colour" : "without colour");
  }
}

TEST_F(ConsoleLineTest, TraceAndDebugMessagesAreNotBold) {
  CapturedConsole console(true);
  Configure(0, console.Options());
  const Logger logger = NewLogger("flow");
  logger.Trace().Msg("Starting");
  logger.Debug().Msg("Started");
  // The contrast to the two lines above: bold starts at info.
  logger.Warn().Msg("Slow");
  EXPECT_THAT(
      Lines(console),
      ElementsAre(
          "\x1b[90m2024-03-05T14:07:09.12Z\x1b[0m [TRACE] Starting \x1b[36mmodule=\x1b[0mflow\n",
          "\x1b[90m2024-03-05T14:07:09.12Z\x1b[0m [DEBUG] Started \x1b[36mmodule=\x1b[0mflow\n",
          "\x1b[90m2024-03-05T14:07:09.12Z\x1b[0m [WARN] \x1b[1mSlow\x1b[0m "
          "\x1b[36mmodule=\x1b[0mflow\n"));
}

TEST_F(ConsoleLineTest, EmptyMessageLeavesThePartOut) {
  CapturedConsole console(true);
  Configure(2, console.Options());
  NewLogger("app").Info().Send();
  // An empty format gives an empty message, just like Send; a single space must then separate
  // level and fields.
  NewLogger("app").Error().Msgf("");
  EXPECT_THAT(
      Lines(console),
      ElementsAre("\x1b[90m2024-03-05T14:07:09.12Z\x1b[0m [INFO] \x1b[36mmodule=\x1b[0mapp\n",
                  "\x1b[90m2024-03-05T14:07:09.12Z\x1b[0m [ERROR] \x1b[36mmodule=\x1b[0mapp\n"));
}

TEST_F(ConsoleLineTest, RepeatedKeyKeepsTheValueAddedLast) {
  CapturedConsole console;
  Configure(2, console.Options());
  const Logger parent = NewLogger("server");
  // With leaves the parent as it was: the child holds "module" twice and shows the later value,
  // while the parent still prints "server".
  const Logger child = parent.With("module", "IPC server connection");
  child.Info().Msg("child");
  parent.Info().Msg("parent");
  // Here "module" occurs three times, twice from the context, and "k" twice with different types;
  // the last one added wins in both cases.
  child.Info().Str("module", "own").Str("k", "1").Int("k", 2).Msg("event");
  EXPECT_THAT(Lines(console),
              ElementsAre("2024-03-05T14:07:09.12Z [INFO] child module=\"IPC server connection\"\n",
                          "2024-03-05T14:07:09.12Z [INFO] parent module=server\n",
                          "2024-03-05T14:07:09.12Z [INFO] event k=2 module=own\n"));
}

TEST_F(ConsoleLineTest, ValuesOfEveryKind) {
  CapturedConsole console;
  Configure(2, console.Options());
  // The keys are out of order on purpose, to show that the output sorts them.
  const nlohmann::json data = {{"pong", true}, {"b", {1, nullptr}}, {"a", "x"}};
  Global()
      .Info()
      .Str("empty", "")
      .Str("space", "a b")
      .Str("quote", "say \"hi\"\\")
      .Str("line", "one\ntwo\t\x01")
      .Str("accent", "caf\xc3\xa9")
      .Int("negative", -42)
      .Uint("max", 18446744073709551615u)
      .Json("data", CompactJson(data))
      .Json("none", CompactJson(nullptr))
      .Err(Error())
      .Msg("Values");
  // The empty Error adds no field, and "module" comes from Global. JSON is written without outer
  // quotes, and the accented text is quoted but keeps its bytes.
  EXPECT_THAT(
      Lines(console),
      ElementsAre(
          "2024-03-05T14:07:09.12Z [INFO] Values accent=\"caf\xc3\xa9\" "
          "data={\"a\":\"x\",\"b\":[1,null],\"pong\":true} empty= line=\"one\\ntwo\\t\\x01\" "
          "max=18446744073709551615 module=global negative=-42 none=null "
          "quote=\"say \\\"hi\\\"\\\\\" space=\"a b\"\n"));
}

TEST_F(ConsoleLineTest, ReservedKeysAreNeverFields) {
  CapturedConsole console;
  Configure(2, console.Options());
  // One reserved key comes through the context and three through the event, as both lists are
  // filtered. "timeout" shows that whole keys are compared, not prefixes.
  NewLogger("m")
      .With("caller", "x")
      .Info()
      .Str("time", "t")
      .Str("level", "l")
      .Str("message", "m")
      .Str("timeout", "5s")
      .Msg("Reserved");
  EXPECT_THAT(Lines(console),
              ElementsAre("2024-03-05T14:07:09.12Z [INFO] Reserved module=m timeout=5s\n"));
}

TEST_F(ConsoleLineTest, FormattedMessage) {
  CapturedConsole console;
  Configure(2, console.Options());
  NewLogger("tcp_server").Info().Msgf("Listening on {}:{}", "", 23092);
  EXPECT_THAT(
      Lines(console),
      ElementsAre("2024-03-05T14:07:09.12Z [INFO] Listening on :23092 module=tcp_server\n"));
}

struct NoColorCase {
  const char* value;
  bool escapes;
};

TEST_F(ConsoleLineTest, NonEmptyNoColorTurnsColourOff) {
  // A null value stands for an unset variable. "false" turns colour off too, since the content is
  // not interpreted.
  const NoColorCase cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"false", false}};
  for (const auto& c : cases) {
    ScopedEnv no_color("NO_COLOR", c.value);
    CapturedConsole console;
    ConsoleOptions options = DefaultConsoleOptions();
    // Colour must remain as DefaultConsoleOptions chose it. The clock remains the real one, so the
    // test looks for escapes instead of comparing whole lines.
    options.sink = console.Options().sink;
    Configure(2, std::move(options));
    NewLogger("m").Error().Err(Error("e")).Msg("x");
    // Expects the configuration event and the error; with no lines the loop below would pass
    // without checking anything.
    ASSERT_EQ(console.lines().size(), 2u);
    for (const auto& line : console.lines()) {
      EXPECT_EQ(line.find('\x1b') != std::string::npos, c.escapes)
          << (c.value ? c.value : "unset") << ": " << line;
    }
  }
}

}  // namespace
}  // namespace sb::logging
