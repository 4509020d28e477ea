/*
 * Checks the base64 codec from three sides: fixed vectors, a table of accepted and refused texts,
 * and a slow reference encoder that the real one must match on generated bytes. The generated
 * tests build bytes first, encode them, and some then decode the text as it is, with line breaks
 * put in or with a wrong character. Random inputs come from engines with fixed seeds, so that a
 * failing length can be reached again.
 */
#include "lib/infrastructure/ipc/codec/base64_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sb::ipc::codec {
namespace {

using ::testing::HasSubstr;

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648, section 10.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\x00\xff\xfe", 3), "AP/+"},
};

TEST(Base64CodecTest, EncodesStandardVectors) {
  for (const Vector& vector : kVectors) {
    const auto [text, error] = base64Codec().Encode(vector.bytes);
    EXPECT_FALSE(error);
    EXPECT_EQ(text, vector.text) << vector.bytes;
  }
}

TEST(Base64CodecTest, DecodesStandardVectors) {
  for (const Vector& vector : kVectors) {
    const auto [bytes, error] = base64Codec().Decode(vector.text);
    EXPECT_FALSE(error) << error.Text();
    EXPECT_EQ(bytes, vector.bytes) << vector.text;
  }
}

struct DecodeCase {
  std::string name;
  std::string text;
  std::string bytes;  // expected when `error` is empty
  std::string error;  // expected part of the error text
};

class Base64DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, DecodesOrRefuses) {
  const DecodeCase& c = GetParam();
  const auto [bytes, error] = base64Codec().Decode(c.text);
  if (c.error.empty()) {
    ASSERT_FALSE(error) << error.Text();
    EXPECT_EQ(bytes, c.bytes);
  } else {
    // A refusal must also leave no bytes behind, not even those of the groups before the fault:
    // `Zm9vYg` starts with a whole `foo` yet yields nothing.
    ASSERT_TRUE(error);
    EXPECT_THAT(std::string(error.Text()), HasSubstr(c.error));
    EXPECT_EQ(bytes, "");
  }
}

// Positions in the messages count input bytes from 0, skipped line breaks included: in
// `\r\nZm9v\n!` the `!` stands at 2 + 4 + 1 = 7. A text that ends inside a group is reported at
// the first character of that group, so `Zm9vYg` gives 4 and not 6. Bits left over before padding
// are dropped, which is why `Zh==` decodes to `f` just as `Zg==` does.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    ::testing::Values(
        DecodeCase{"OnlyLineBreaks", "\r\n\n", "", ""},
        DecodeCase{"TrailingLineFeed", "Zm9vYmFy\n", "foobar", ""},
        DecodeCase{"TrailingCrLf", "Zm9vYg==\r\n", "foob", ""},
        DecodeCase{"LineBreaksInside", "Zm\n9v\rYm\r\nFy", "foobar", ""},
        DecodeCase{"LineBreakInsidePadding", "Zg=\n=", "f", ""},
        DecodeCase{"NonZeroTrailingBits", "Zh==", "f", ""},
        DecodeCase{"NonZeroTrailingBitsOnePad", "Zm9=", "fo", ""},
        DecodeCase{"MissingPadding", "Zm9vYg", "", "incomplete base64 quantum at input byte 4"},
        DecodeCase{"MissingOnePad", "Zg=", "", "incomplete base64 quantum at input byte 0"},
        DecodeCase{"SingleCharacter", "Z", "", "incomplete base64 quantum at input byte 0"},
        DecodeCase{"IllegalCharacter", "Zm9v!mFy", "", "illegal base64 data at input byte 4 ('!')"},
        DecodeCase{"SpaceIsNotSkipped", "Zm9v YmFy", "",
                   "illegal base64 data at input byte 4 (' ')"},
        DecodeCase{"TabIsNotSkipped", "Zm9vYmFy\t", "",
                   "illegal base64 data at input byte 8 (0x09)"},
        DecodeCase{"HighByte", "Zm\x80v", "", "illegal base64 data at input byte 2 (0x80)"},
        DecodeCase{"UrlAlphabet", "Zm-_", "", "illegal base64 data at input byte 2 ('-')"},
        DecodeCase{"PositionCountsLineBreaks", "\r\nZm9v\n!", "",
                   "illegal base64 data at input byte 7 ('!')"},
        DecodeCase{"PadInFirstPlace", "=Zg=", "", "illegal base64 data at input byte 0 ('=')"},
        DecodeCase{"PadInSecondPlace", "Z===", "", "illegal base64 data at input byte 1 ('=')"},
        DecodeCase{"PadBeforeData", "Zg=A", "", "illegal base64 data at input byte 2 ('=')"},
        DecodeCase{"TextAfterPadding", "Zg==Zg==", "",
                   "illegal base64 data at input byte 4 ('Z') after padding"},
        DecodeCase{"PadAfterPadding", "Zm8==", "",
                   "illegal base64 data at input byte 4 ('=') after padding"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Six bits at a time, the slow and obvious way.
std::string referenceEncode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Bits are numbered from the highest bit of the first byte. `f` is 0x66, 01100110: the first six
  // bits give 25, `Z`, the other two with four zeros give 32, `g`, and padding fills the group to
  // `Zg==`.
  for (std::size_t bit = 0; bit < bytes.size() * 8; bit += 6) {
    unsigned sextet = 0;
    for (std::size_t i = bit; i < bit + 6; ++i) {
      // Bits past the end count as zero; the length test comes first so that `bytes[i / 8]` is not
      // read out of range.
      const bool set = i < bytes.size() * 8 && (static_cast<unsigned char>(bytes[i / 8]) >> (7 - i % 8)) & 1;
      sextet = sextet << 1 | (set ? 1 : 0);
    }
    text += alphabet[sextet];
  }
  while (text.size() % 4 != 0) text += '=';
  return text;
}

std::string randomBytes(std::size_t length, std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(length, '\0');
  for (char& b : bytes) b = static_cast<char>(byte(random));
  return bytes;
}

// A line made of three pieces is the text of the bytes they make together,
// wherever the pieces split the groups of three: every split of short
// bytes, and random splits of longer ones.
TEST(Base64CodecTest, LineOfPiecesIsTheTextOfTheirBytes) {
  std::mt19937 random(20261217);
  for (std::size_t length = 0; length < 300; ++length) {
    const std::string bytes = randomBytes(length, random);
    const std::string line = referenceEncode(bytes) + "\n";
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    // Below 12 bytes all ordered pairs of cuts are tried, 78 of them for length 11; from 12 on the
    // condition is false at once and the random cuts below take over.
    for (std::size_t first = 0; length < 12 && first <= length; ++first) {
      for (std::size_t second = first; second <= length; ++second) cuts.emplace_back(first, second);
    }
    std::uniform_int_distribution<std::size_t> cut(0, length);
    while (length >= 12 && cuts.size() < 20) {
      const std::size_t one = cut(random), other = cut(random);
      // Ordered, because `second - first` is an unsigned length and would wrap around otherwise.
      cuts.emplace_back(std::min(one, other), std::max(one, other));
    }
    const std::string_view all(bytes);
    for (const auto& [first, second] : cuts) {
      const auto pieces = {all.substr(0, first), all.substr(first, second - first), all.substr(second)};
      ASSERT_EQ(base64Codec().EncodeLine(pieces).value, line)
          << "length " << length << " cut at " << first << " and " << second;
    }
  }
}

// Lengths 0..299 cross every split between the block, whole-group and
// quantum-by-quantum paths; each encodes as the plain encoding does, and
// line breaks at random places must not matter.
TEST(Base64CodecTest, RoundTripsRandomBytesWithAndWithoutLineBreaks) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t length = 0; length < 300; ++length) {
    const std::string bytes = randomBytes(length, random);
    const std::string text = base64Codec().Encode(bytes).value;
    ASSERT_EQ(text, referenceEncode(bytes)) << "length " << length;
    ASSERT_EQ(base64Codec().EncodeLine({bytes}).value, text + "\n") << "length " << length;
    std::string broken = text;
    // Zero to three breaks. The range is taken anew from the grown text and includes its size, so
    // a break can also land inside the padding or at the very end.
    for (int breaks = byte(random) % 4; breaks > 0; --breaks) {
      std::uniform_int_distribution<std::size_t> at(0, broken.size());
      broken.insert(at(random), 1, byte(random) % 2 ? '\n' : '\r');
    }
    for (const std::string& input : {text, broken}) {
      const auto [decoded, error] = base64Codec().Decode(input);
      ASSERT_FALSE(error) << input << ": " << error.Text();
      ASSERT_EQ(decoded, bytes) << input;
    }
  }
}

// Every byte value, in the blocks that long texts go through where the
// processor allows them.
TEST(Base64CodecTest, EncodesEveryByteAsThePlainEncoding) {
  std::string every(256 * 3, '\0');
  // 256 leaves 1 when divided by 3, so over the three rounds each value stands once in each place
  // of a group of three.
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<char>(i % 256);
  EXPECT_EQ(base64Codec().Encode(every).value, referenceEncode(every));
}

// Wherever in a long text a byte outside the alphabet, a misplaced pad or a
// line break stands, a block must not take it for alphabet.
TEST(Base64CodecTest, FindsWhatIsNotAlphabetAtEveryPlaceOfALongText) {
  std::string bytes(150, '\0');
  // 150 bytes are 50 whole groups, so the text has 200 characters and no padding of its own; the
  // pad rules below rely on that.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string text = base64Codec().Encode(bytes).value;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Several of these lie right beside a range of the alphabet, such as `@` before `A`, `[` after
    // `Z` and `:` after `9`, where a range check that is off by one would let them in.
    for (const char bad : {'*', '=', '\x80', '\0', '.', ':', '@', '[', '`', '{'}) {
      // A pad in a group's last place is padding: what follows it is wrong.
      const bool padding = bad == '=' && at % 4 == 3;
      // A pad in the last place of the whole text leaves it valid, with 149 bytes, so there is no
      // error to expect.
      if (padding && at + 1 == text.size()) continue;
      std::string broken = text;
      broken[at] = bad;
      const auto [decoded, error] = base64Codec().Decode(broken);
      ASSERT_TRUE(error) << "at " << at << " " << static_cast<int>(bad);
      // At 3 a pad closes its group, and the fault is the character at 4; at 2 the pad itself is
      // at fault, since alphabet follows it.
      const std::size_t wrong = padding ? at + 1 : at;
      EXPECT_THAT(std::string(error.Text()), HasSubstr("input byte " + std::to_string(wrong))) << at;
    }
    std::string withBreak = text;
    withBreak.insert(at, "\r\n");
    ASSERT_EQ(base64Codec().Decode(withBreak).value, bytes) << "line break at " << at;
  }
}

}  // namespace
}  // namespace sb::ipc::codec
