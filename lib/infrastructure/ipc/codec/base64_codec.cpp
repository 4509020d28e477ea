#include "lib/infrastructure/ipc/codec/base64_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "lib/infrastructure/ipc/codec/base64_blocks.h"
#include "lib/infrastructure/memory/large_pages.h"

namespace sb::ipc::codec {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Set in a table entry for a byte outside the alphabet. Valid sextets fill
// only the low 24 bits, so one test covers a whole 4-character group.
constexpr std::uint32_t kNotInAlphabet = 0xFF000000;

using SextetTable = std::array<std::uint32_t, 256>;

// The sextet of each character already shifted into its place in a group.
constexpr SextetTable MakeSextetTable(int shift) {
  SextetTable table{};
  table.fill(kNotInAlphabet);
  for (std::uint32_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i << shift;
  }
  return table;
}

// kSextets[i] serves the i-th character of a group: four lookups and three
// ORs decode a group, and one test of the result catches any byte outside
// the alphabet.
constexpr std::array<SextetTable, 4> kSextets = {MakeSextetTable(18), MakeSextetTable(12),
                                                 MakeSextetTable(6), MakeSextetTable(0)};

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

std::string Describe(char c) {
  char text[8];
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "0x%02X", byte);
  }
  return text;
}

Error IllegalCharacter(std::string_view text, std::size_t at, std::string_view context = "") {
  return Error("illegal base64 data at input byte " + std::to_string(at) + " (" +
               Describe(text[at]) + ")" + std::string(context));
}

// Writes the first `count` characters of a 24-bit group.
void WriteCharacters(std::uint32_t group, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = kAlphabet[(group >> (18 - 6 * i)) & 0x3F];
  }
}

void WriteBytes(std::uint32_t group, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<char>(group >> (16 - 8 * i));
  }
}

// Decodes one text into a buffer large enough for every quantum it holds.
class Decoder final {
 public:
  Decoder(std::string_view text, char* out, std::size_t room) : text_(text), out_(out), room_(room) {}

  Error Run() {
    for (;;) {
      DecodeGroups();
      std::array<std::size_t, 4> quantum{};
      const std::size_t count = NextQuantum(quantum);
      if (count == 0) return {};
      if (count < quantum.size()) return IncompleteQuantum(quantum, count);
      bool padded = false;
      if (Error error = DecodeQuantum(quantum, padded)) return error;
      if (padded) return ExpectOnlyLineBreaks();
    }
  }

  std::size_t written() const { return written_; }

 private:
  // The fast path: whole groups of alphabet characters. It stops at the
  // first group holding a line break, padding or an illegal byte.
  void DecodeGroups() {
    const auto* begin = reinterpret_cast<const unsigned char*>(text_.data());
    const auto* in = begin + position_;
    const auto* end = begin + text_.size();
    const std::size_t blocks = DecodeBlocks(in, end - in, out_ + written_, room_ - written_);
    in += blocks;
    char* out = out_ + written_ + blocks / 4 * 3;
    while (end - in >= 4) {
      const std::uint32_t group =
          kSextets[0][in[0]] | kSextets[1][in[1]] | kSextets[2][in[2]] | kSextets[3][in[3]];
      if (group & kNotInAlphabet) break;
      WriteBytes(group, 3, out);
      in += 4;
      out += 3;
    }
    position_ = in - begin;
    written_ = out - out_;
  }

  // Collects the positions of up to four characters, skipping line breaks.
  std::size_t NextQuantum(std::array<std::size_t, 4>& quantum) {
    std::size_t count = 0;
    for (; count < quantum.size() && position_ < text_.size(); ++position_) {
      if (!IsLineBreak(text_[position_])) quantum[count++] = position_;
    }
    return count;
  }

  // An illegal character says more than the missing padding, so it comes first.
  Error IncompleteQuantum(const std::array<std::size_t, 4>& quantum, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[quantum[i]];
      if (c != kPad && kSextets[3][static_cast<unsigned char>(c)] & kNotInAlphabet) {
        return IllegalCharacter(text_, quantum[i]);
      }
    }
    return Error("incomplete base64 quantum at input byte " + std::to_string(quantum[0]) +
                 " (missing padding)");
  }

  Error DecodeQuantum(const std::array<std::size_t, 4>& quantum, bool& padded) {
    std::size_t data_characters = 4;
    if (text_[quantum[3]] == kPad) data_characters = text_[quantum[2]] == kPad ? 2 : 3;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < data_characters; ++i) {
      const std::uint32_t sextet = kSextets[i][static_cast<unsigned char>(text_[quantum[i]])];
      if (sextet & kNotInAlphabet) return IllegalCharacter(text_, quantum[i]);
      group |= sextet;
    }
    WriteBytes(group, data_characters - 1, out_ + written_);
    written_ += data_characters - 1;
    padded = data_characters < 4;
    return {};
  }

  Error ExpectOnlyLineBreaks() {
    for (; position_ < text_.size(); ++position_) {
      if (!IsLineBreak(text_[position_])) {
        return IllegalCharacter(text_, position_, " after padding");
      }
    }
    return {};
  }

  std::string_view text_;
  char* out_;
  std::size_t room_;
  std::size_t position_ = 0;
  std::size_t written_ = 0;
};

std::size_t encodedSize(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the text of `bytes` at `out`, which holds encodedSize of them and
// is filled with padding, and returns the end of that text.
char* encode(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = EncodeBlocks(in, bytes.size(), out);
  out += i / 3 * 4;
  for (; bytes.size() - i >= 3; i += 3, out += 4) {
    WriteCharacters(in[i] << 16 | in[i + 1] << 8 | in[i + 2], 4, out);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  const std::uint32_t group = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
  WriteCharacters(group, rest + 1, out);
  return out + 4;
}

}  // namespace

Result<std::string> base64Codec::Encode(const std::string& bytes) const {
  std::string text(encodedSize(bytes.size()), kPad);
  encode(bytes, text.data());
  return {std::move(text), {}};
}

Result<std::string> base64Codec::EncodeLine(std::initializer_list<std::string_view> pieces) const {
  std::size_t bytes = 0;
  for (std::string_view piece : pieces) bytes += piece.size();
  std::string line(encodedSize(bytes) + 1, kPad);
  char* out = line.data();
  // A group of three bytes that spans two pieces is put together here.
  std::array<char, 3> group;
  std::size_t grouped = 0;
  for (std::string_view piece : pieces) {
    while (grouped > 0 && grouped < group.size() && !piece.empty()) {
      group[grouped++] = piece.front();
      piece.remove_prefix(1);
    }
    if (grouped == group.size()) {
      out = encode(std::string_view(group.data(), grouped), out);
      grouped = 0;
    }
    const std::size_t whole = piece.size() - piece.size() % 3;
    out = encode(piece.substr(0, whole), out);
    for (char byte : piece.substr(whole)) group[grouped++] = byte;
  }
  encode(std::string_view(group.data(), grouped), out);
  line.back() = '\n';
  return {std::move(line), {}};
}

Result<std::string> base64Codec::Decode(std::string_view text) const {
  // Every 4 characters give at most 3 bytes; skipped line breaks only lower that.
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  if (bytes.capacity() >= memory::kLargeBuffer) memory::PreferLargePages(bytes.data(), bytes.capacity());
  bytes.resize(text.size() / 4 * 3);
  Decoder decoder(text, bytes.data(), bytes.size());
  if (Error error = decoder.Run()) return {std::string(), error};
  bytes.resize(decoder.written());
  return {std::move(bytes), {}};
}

}  // namespace sb::ipc::codec
