#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sb::logging {

// Text attribute bits of the Windows console.
inline constexpr std::uint16_t kAttributeBlue = 0x1;
inline constexpr std::uint16_t kAttributeGreen = 0x2;
inline constexpr std::uint16_t kAttributeRed = 0x4;
inline constexpr std::uint16_t kAttributeBright = 0x8;

struct AttributedText final {
  std::string_view text;
  std::uint16_t attributes;
};

// The runs of text of a line written with ANSI colour sequences, each with
// the console attributes its sequences stand for, for a console that does
// not interpret them. `plain` is what a reset returns to; its background is
// kept throughout. A sequence other than a colour selection stays text.
std::vector<AttributedText> ToConsoleAttributes(std::string_view line, std::uint16_t plain);

}  // namespace sb::logging
