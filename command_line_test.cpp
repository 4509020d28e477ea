/*
 * Checks ParseCommandLine from the outside, through tables of argument lists and the result each
 * must give. Valid lists are compared by level and port, invalid ones by exit code and the
 * complete error text, and help requests by the usage text alone. Parse supplies the program name
 * for the tables; the last test passes its own, to see it reach the usage text.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sb {
namespace {

// Written out in full instead of being built from the parser's constants, so a change to a help
// text, the layout or the default port shows up as a failure.
constexpr std::string_view kUsage =
    "Usage of ./switchboard:\n"
    "  -l int\n"
    "    \tLog level [0=trace, 1=debug, 2=info, 3=warn, 4=error, 5=fatal] (default 2)\n"
    "  -p uint\n"
    "    \tTCP port on which the service listens (default 23092)\n";

// Puts the program name in front, since the parser starts reading options at index 1.
std::variant<CommandLine, CommandLineExit> Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "./switchboard");
  return ParseCommandLine(arguments);
}

// Both options are always given, so a case also checks that the option it leaves out keeps its
// default.
struct ValidCase {
  std::vector<const char*> arguments;
  logging::LogLevel level;
  std::uint64_t port;
};

// The prefixed spellings all mean 23092: 0x5A34 is 5*4096 + 10*256 + 3*16 + 4, and octal 55064 is
// 5*4096 + 5*512 + 6*8 + 4. The largest and smallest values sit right at the limits of their
// types. The last cases show that a plain word, "-" or "--" ends the options, so what follows is
// not read.
TEST(ParseCommandLineTest, ReadsValidCommandLines) {
  const ValidCase cases[] = {
      {{}, 2, 23092},
      {{"-l", "3", "-p", "8080"}, 3, 8080},
      {{"--l=0", "--p", "1"}, 0, 1},
      {{"-p", "0"}, 2, 23092},
      {{"-p=0"}, 2, 23092},
      {{"-p", "0x5A34"}, 2, 23092},
      {{"-p", "0X5a34"}, 2, 23092},
      {{"-p", "0o55064"}, 2, 23092},
      {{"-p", "055064"}, 2, 23092},
      {{"-p", "0b101101000110100"}, 2, 23092},
      {{"-p", "23_092"}, 2, 23092},
      {{"-p", "0x_5A_34"}, 2, 23092},
      {{"-p", "18446744073709551615"}, 2, 18446744073709551615u},
      {{"-p", "70000"}, 2, 70000},  // the range of ports is not checked here
      {{"-l", "0"}, 0, 23092},
      {{"-l", "-1"}, -1, 23092},  // a value may begin with a dash
      {{"-l=+7"}, 7, 23092},
      {{"-l", "-0x10"}, -16, 23092},
      {{"-l", "9223372036854775807"}, 9223372036854775807, 23092},
      {{"-l", "-9223372036854775808"}, INT64_MIN, 23092},
      {{"-l", "1", "-l", "4"}, 4, 23092},
      {{"-l", "3", "extra", "-p", "1"}, 3, 23092},
      {{"-l", "3", "-", "-p", "1"}, 3, 23092},
      {{"-l", "3", "--", "-p", "1"}, 3, 23092},
      {{"-l", "3", "--", "-x"}, 3, 23092},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.arguments);
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(argument) + " ";
    // The text after << is evaluated only when the check fails, so the get of the other
    // alternative does not throw on a valid line.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed))
        << shown << std::get<CommandLineExit>(parsed).error_output;
    EXPECT_EQ(std::get<CommandLine>(parsed).level, c.level) << shown;
    EXPECT_EQ(std::get<CommandLine>(parsed).port, c.port) << shown;
  }
}

// The message is only the first line of the expected output; the test appends the usage text.
struct InvalidCase {
  std::vector<const char*> arguments;
  std::string_view message;
};

// Several cases turn on which check comes first. In "99999999999999999999x" the twentieth digit
// overflows before the x is read, so it is out of range and not a parse error.
// 12345678901234567890 fits 64 unsigned bits and fails only at the signed limit. "08" is octal
// because of its zero, and 8 is no octal digit. "-1" for the port fails because only the level
// takes a sign.
TEST(ParseCommandLineTest, RejectsInvalidCommandLinesWithMessageAndUsage) {
  const InvalidCase cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-l", "1", "-port", "1"}, "flag provided but not defined: -port"},
      {{"-l"}, "flag needs an argument: -l"},
      {{"-p", "1", "--p"}, "flag needs an argument: -p"},
      {{"-p", "-1"}, "invalid value \"-1\" for flag -p: parse error"},
      {{"-p", "+1"}, "invalid value \"+1\" for flag -p: parse error"},
      {{"-p", "abc"}, "invalid value \"abc\" for flag -p: parse error"},
      {{"-l="}, "invalid value \"\" for flag -l: parse error"},
      {{"-p", "0x"}, "invalid value \"0x\" for flag -p: parse error"},
      {{"-p", "08"}, "invalid value \"08\" for flag -p: parse error"},
      {{"-p", "0b2"}, "invalid value \"0b2\" for flag -p: parse error"},
      {{"-p", "_1"}, "invalid value \"_1\" for flag -p: parse error"},
      {{"-p", "1_"}, "invalid value \"1_\" for flag -p: parse error"},
      {{"-p", "1__0"}, "invalid value \"1__0\" for flag -p: parse error"},
      {{"-p", "0x_"}, "invalid value \"0x_\" for flag -p: parse error"},
      {{"-p", "18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -p: value out of range"},
      {{"-l", "12345678901234567890"},
       "invalid value \"12345678901234567890\" for flag -l: value out of range"},
      {{"-l", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -l: value out of range"},
      {{"-l", "-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -l: value out of range"},
      {{"-l", "99999999999999999999x"},
       "invalid value \"99999999999999999999x\" for flag -l: value out of range"},
      {{"-l", "--5"}, "invalid value \"--5\" for flag -l: parse error"},
      {{"-l", "+"}, "invalid value \"+\" for flag -l: parse error"},
      {{"-l", "1 "}, "invalid value \"1 \" for flag -l: parse error"},
      {{"-l", "\t\xff"}, "invalid value \"\\t\\xff\" for flag -l: parse error"},
      {{"---l"}, "bad flag syntax: ---l"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=1"}, "bad flag syntax: --=1"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.arguments);
    // An ASSERT, since the get below would throw if the line had been accepted.
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << c.message;
    const auto& exit = std::get<CommandLineExit>(parsed);
    EXPECT_EQ(exit.code, 2) << c.message;
    EXPECT_EQ(exit.error_output, std::string(c.message) + "\n" + std::string(kUsage));
  }
}

// In the last request help returns before the undefined -x is reached, so no error is reported.
// The options before help must still be valid, as "-l 1" is here.
TEST(ParseCommandLineTest, HelpWritesTheUsageAloneAndExitsWithZero) {
  const std::vector<std::vector<const char*>> requests = {
      {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"-h=1"}, {"-l", "1", "-help", "-x"}};
  for (const auto& arguments : requests) {
    const auto parsed = Parse(arguments);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << arguments.back();
    EXPECT_EQ(std::get<CommandLineExit>(parsed).code, 0);
    // Equality with the bare usage text also proves that no message line stands before it.
    EXPECT_EQ(std::get<CommandLineExit>(parsed).error_output, kUsage);
  }
}

TEST(ParseCommandLineTest, UsageNamesTheProgramAsStarted) {
  // The array converts to a span of exactly two arguments; the parser goes by that length and
  // needs no null at the end.
  const char* argv[] = {"/opt/sb/bin/switchboard", "-h"};
  const auto parsed = ParseCommandLine(argv);
  // 38 characters reach just past "-l", enough to cover the whole first line with the program's
  // path.
  EXPECT_EQ(std::get<CommandLineExit>(parsed).error_output.substr(0, 38),
            "Usage of /opt/sb/bin/switchboard:\n  -l");
}

}  // namespace
}  // namespace sb
