/*
 * Turns lines with colour sequences into runs of text and attributes, and compares them with the
 * expected runs. The plain attributes have a background of their own, so a colour change that lost
 * it would fail.
 */
#include "lib/infrastructure/logging/console_attributes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace sb::logging {
namespace {

// Light gray on blue, so that a test sees the background kept.
constexpr std::uint16_t kPlain = 0x10 | kAttributeRed | kAttributeGreen | kAttributeBlue;
// The part of kPlain that every colour must keep. Cyan, code 36, is green and blue, so it gives
// 0x10 | 0x2 | 0x1 = 0x13.
constexpr std::uint16_t kBackground = 0x10;

// Owns its text, unlike AttributedText, and can be compared and printed when a case fails.
struct Run final {
  std::string text;
  std::uint16_t attributes;
  friend bool operator==(const Run&, const Run&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Run& run) {
    // Attributes are read as bits, hence hex; the stream is set back to decimal for whatever is
    // printed next.
    return os << "{\"" << run.text << "\", 0x" << std::hex << run.attributes << std::dec << "}";
  }
};

std::vector<Run> Runs(std::string_view line) {
  std::vector<Run> runs;
  for (const auto& run : ToConsoleAttributes(line, kPlain)) runs.push_back({std::string(run.text), run.attributes});
  return runs;
}

struct Case final {
  std::string_view name;
  std::string_view line;
  std::vector<Run> expected;
};

TEST(ConsoleAttributesTest, ColourSequencesBecomeAttributes) {
  // In "1;31" then "39", 0x17 becomes 0x1f with bold and 0x1c with red; 39 brings back the plain
  // colour but keeps the brightness, giving 0x1f.
  const Case cases[] = {
      {"no sequence", "plain text\n", {{"plain text\n", kPlain}}},
      {"empty line", "", {}},
      {"the time's dark gray",
       "\x1b[90m2024-03-05T14:07:09Z\x1b[0m [INFO]\n",
       {{"2024-03-05T14:07:09Z", kBackground | kAttributeBright}, {" [INFO]\n", kPlain}}},
      {"bold brightens the current colour",
       "\x1b[1mmessage\x1b[0m",
       {{"message", kPlain | kAttributeBright}}},
      {"a key in cyan",
       "\x1b[36mkey=\x1b[0mvalue",
       {{"key=", kBackground | kAttributeGreen | kAttributeBlue}, {"value", kPlain}}},
      {"an error in bold red",
       "\x1b[31m\x1b[1mbroken\x1b[0m\x1b[0m\n",
       {{"broken", kBackground | kAttributeRed | kAttributeBright}, {"\n", kPlain}}},
      {"several codes in one sequence",
       "\x1b[1;31mx\x1b[39my",
       {{"x", kBackground | kAttributeRed | kAttributeBright}, {"y", kPlain | kAttributeBright}}},
      {"an empty selection resets", "\x1b[32ma\x1b[mb", {{"a", kBackground | kAttributeGreen}, {"b", kPlain}}},
      {"an unknown code changes nothing", "\x1b[4mu", {{"u", kPlain}}},
      {"not a colour selection stays text", "a\x1b[2Jb\x1b", {{"a\x1b[2Jb\x1b", kPlain}}},
      {"an unfinished selection stays text", "a\x1b[31", {{"a\x1b[31", kPlain}}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Runs(c.line), ::testing::ElementsAreArray(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace sb::logging
