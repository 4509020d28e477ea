/*
 * Decodes UTF-8 strictly, one sequence at a time, and looks code points up in a sorted table of
 * ranges to tell which may stand in a log line as they are.
 */
#include "lib/infrastructure/logging/printable.h"

#include <algorithm>
#include <iterator>

namespace sb::logging {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Sorted and disjoint: controls (Cc), format characters (Cf), separators
// (Zl, Zp), spaces other than U+0020 (Zs) and the noncharacters U+FDD0 to
// U+FDEF; the noncharacters at the end of every plane are tested apart.
constexpr Range kNotPrintable[] = {
    {0x0000, 0x001f},   {0x007f, 0x00a0},   {0x00ad, 0x00ad},   {0x0600, 0x0605},
    {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},
    {0x08e2, 0x08e2},   {0x1680, 0x1680},   {0x180e, 0x180e},   {0x2000, 0x200f},
    {0x2028, 0x202f},   {0x205f, 0x206f},   {0x3000, 0x3000},   {0xfdd0, 0xfdef},
    {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
    {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f},
};

}  // namespace

// The text must not be empty, as its first byte is read unchecked. code_point may be overwritten
// even when the result is 0, so it counts only with a nonzero length.
std::size_t DecodeUtf8(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  // 0xc0 and 0xc1 could start only overlong forms, and leads above 0xf4 only values past 0x10ffff,
  // so they fall through to 0.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80, code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800, code_point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: c3 a9 starts as 0x03 and becomes 0xc0 | 0x29 = 0xe9.
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  const bool surrogate = code_point >= 0xd800 && code_point <= 0xdfff;
  if (code_point < min || code_point > 0x10ffff || surrogate) return 0;
  return length;
}

bool IsPrintable(char32_t code_point) {
  // The mask drops the plane and the lowest bit, so 0xfffe, 0xffff and 0x1ffff all match.
  if ((code_point & 0xfffe) == 0xfffe) return false;
  // Finds the first range starting after code_point; only the one before it can contain it. For
  // 0x2027 that is 0x2000 to 0x200f, which ends too early, so it is printable.
  const auto after = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), code_point,
                                      [](char32_t c, const Range& range) { return c < range.first; });
  return after == std::begin(kNotPrintable) || code_point > std::prev(after)->last;
}

}  // namespace sb::logging
