/*
 * Shortens text to a byte limit without splitting a UTF-8 character.
 */
#include "lib/infrastructure/logging/text_cut.h"

namespace sb::logging {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string CutWithMarker(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte dropped; while it continues a character, the cut moves back to
  // that character's start.
  std::size_t cut = limit;
  while (cut > 0 && IsContinuationByte(text[cut])) --cut;
  text.resize(cut);
  text += "...[cut]";
  return text;
}

}  // namespace sb::logging
