#include "lib/infrastructure/logging/console_attributes.h"

#include <optional>

namespace sb::logging {
namespace {

constexpr std::uint16_t kForegroundMask = kAttributeBlue | kAttributeGreen | kAttributeRed | kAttributeBright;
constexpr std::string_view kIntroducer = "\x1b[";

// ANSI numbers its eight colours with red as bit 0 and blue as bit 2; the
// console has them the other way round.
std::uint16_t ConsoleColor(int ansi) {
  std::uint16_t color = 0;
  if (ansi & 1) color |= kAttributeRed;
  if (ansi & 2) color |= kAttributeGreen;
  if (ansi & 4) color |= kAttributeBlue;
  return color;
}

std::uint16_t Apply(std::uint16_t current, std::uint16_t plain, int code) {
  const std::uint16_t background = plain & ~kForegroundMask;
  if (code == 0) return plain;
  if (code == 1) return current | kAttributeBright;
  if (code == 39) return background | (plain & kForegroundMask) | (current & kAttributeBright);
  if (code >= 30 && code <= 37) return background | (current & kAttributeBright) | ConsoleColor(code - 30);
  if (code >= 90 && code <= 97) return background | kAttributeBright | ConsoleColor(code - 90);
  return current;
}

// The numbers of a selection "ESC [ n;n;... m" at the start of `text` and
// its length; none if `text` does not start with one.
struct Selection final {
  std::vector<int> codes;
  std::size_t length;
};

std::optional<Selection> ParseSelection(std::string_view text) {
  if (!text.starts_with(kIntroducer)) return std::nullopt;
  Selection selection{{0}, kIntroducer.size()};
  for (; selection.length < text.size(); ++selection.length) {
    const char c = text[selection.length];
    if (c == 'm') {
      ++selection.length;
      return selection;
    }
    if (c == ';') {
      selection.codes.push_back(0);
    } else if (c >= '0' && c <= '9' && selection.codes.back() < 1000) {
      selection.codes.back() = selection.codes.back() * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<AttributedText> ToConsoleAttributes(std::string_view line, std::uint16_t plain) {
  std::vector<AttributedText> runs;
  std::uint16_t current = plain;
  std::size_t start = 0;
  for (std::size_t at = line.find('\x1b'); at != std::string_view::npos; at = line.find('\x1b', at + 1)) {
    const auto selection = ParseSelection(line.substr(at));
    if (!selection) continue;
    if (at > start) runs.push_back({line.substr(start, at - start), current});
    for (const int code : selection->codes) current = Apply(current, plain, code);
    start = at + selection->length;
    at = start - 1;
  }
  if (start < line.size()) runs.push_back({line.substr(start), current});
  return runs;
}

}  // namespace sb::logging
