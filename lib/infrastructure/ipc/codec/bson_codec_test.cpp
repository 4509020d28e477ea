/*
 * Checks the BSON codec in both directions against bytes from three sources: documents spelled out
 * in hex, documents put together by small builder functions, and documents made by libbson. Tables
 * of cases drive parameterized tests for exact encodings, refused payloads, accepted documents,
 * refused documents and values that must come back unchanged. The builders write whatever they are
 * told, so that a test can break one length or terminator and leave the rest well formed. Random
 * payloads then go through encoding, libbson's validation and decoding, and mutated ones must
 * either be refused or survive another round trip.
 */
#include "lib/infrastructure/ipc/codec/bson_codec.h"

#include <bson/bson.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sb::ipc::codec {
namespace {

using ::sb::ipc::Data;
using ::sb::ipc::Field;
using ::sb::ipc::List;
using ::sb::ipc::Payload;
using ::sb::ipc::Value;
using ::sb::ipc::ValueKind;
using ::testing::HasSubstr;
using std::string_literals::operator""s;

// Hand-built BSON, so that malformed documents can be written too.

std::string Hex(std::string_view hex) {
  std::string bytes;
  // Takes pairs of digits one separator apart, hence the step of 3. The bound lets the last pair
  // stand without a space after it, but a literal split over two lines needs a space at the end of
  // the first part, or the pairs shift.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// The bytes of a number, lowest first, as BSON stores them. The type argument fixes the width:
// `Le<std::int32_t>(512)` is 00 02 00 00, while `Le<std::int64_t>(512)` is eight bytes, so callers
// name the type when a literal would pick the wrong one.
template <class Integer>
std::string Le(Integer number) {
  std::string bytes(sizeof number, '\0');
  // Unsigned, so that negative numbers shift as plain bit patterns: -5 as int32 becomes fb ff ff
  // ff.
  const auto bits = static_cast<std::make_unsigned_t<Integer>>(number);
  for (std::size_t i = 0; i < sizeof number; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  return bytes;
}

std::string F64(double number) { return Le(std::bit_cast<std::uint64_t>(number)); }
// A BSON string: the length counts the closing 0x00 but not its own four bytes, so `Str("a")` is
// 02 00 00 00 61 00 and `Str("")` takes five bytes.
std::string Str(std::string_view text) {
  return Le(static_cast<std::int32_t>(text.size() + 1)) + std::string(text) + '\0';
}

// One element: type byte, key, 0x00, value. A value that holds a 0x00 must be passed as a
// `std::string` with its real length, because a plain literal becomes a view that stops at the
// first 0x00; `"\x00"` would then be no value at all. Null and undefined have no value bytes and
// use the default.
std::string E(char type, std::string_view key, std::string_view value = "") {
  return type + std::string(key) + '\0' + std::string(value);
}

// The 5 is the four bytes of the length field, which counts itself, and the closing 0x00;
// `Doc({})` is 05 00 00 00 00, the shortest document there is.
std::string Doc(std::initializer_list<std::string> elements) {
  std::string body;
  for (const std::string& element : elements) body += element;
  return Le(static_cast<std::int32_t>(body.size() + 5)) + body + '\0';
}

// Overwrites the length field and leaves the rest alone. `document` must have at least four bytes,
// as `substr` throws for a start past the end.
std::string WithLength(const std::string& document, std::int32_t length) {
  return Le(length) + document.substr(4);
}

// Sets the length field to the real size, so that the checks behind it run.
std::string Fixed(const std::string& document) {
  return WithLength(document, static_cast<std::int32_t>(document.size()));
}

// `levels` maps, each holding the next under key "a"; the innermost is empty.
std::string NestedMaps(int levels) {
  std::string document = Doc({});
  for (int i = 1; i < levels; ++i) document = Doc({E(0x03, "a", document)});
  return document;
}

// The decoded counterpart of `NestedMaps`: both count the innermost empty map as a level, so a
// single empty map is `levels` 1, and the two must change together.
Data NestedData(int levels) {
  Data data;
  for (int i = 1; i < levels; ++i) data = Data{{"a", std::move(data)}};
  return data;
}

// 1 type byte, 8 for the key and its 0x00, and 8 for the number make 17 bytes. `Doc({kPing})` is
// thus 22 bytes long, and an element after it begins at byte 21; positions expected further down
// build on this.
const std::string kPing = E(0x12, "command", Le<std::int64_t>(512));

std::string Bytes(const bson_t* document) {
  return std::string(reinterpret_cast<const char*>(bson_get_data(document)), document->len);
}

// --- Encoding --------------------------------------------------------------

struct EncodeCase {
  std::string name;
  Payload payload;
  std::string hex;
};

class BsonEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(BsonEncodeTest, WritesExactBytes) {
  const auto [bytes, error] = bsonCodec().Encode(GetParam().payload);
  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(bytes, Hex(GetParam().hex));
}

// The lengths can be checked by hand: in `Pong` the data map takes 4 + 7 + 1 = 12 bytes, 0x0c, and
// the whole document 4 + 17 + 18 + 1 = 40, 0x28. Absent data is still written, as null (0x0a), and
// so differs from an empty map (0x03 and five bytes).
std::vector<EncodeCase> EncodeVectors() {
  return {EncodeCase{"Pong", Payload{512, Data{{"pong", true}}},
                     "28 00 00 00 12 63 6f 6d 6d 61 6e 64 00 00 02 00 00 00 00 00 00 "
                     "03 64 61 74 61 00 0c 00 00 00 08 70 6f 6e 67 00 01 00 00"},
          EncodeCase{"PingWithoutData", Payload{512, std::nullopt},
                     "1c 00 00 00 12 63 6f 6d 6d 61 6e 64 00 00 02 00 00 00 00 00 00 "
                     "0a 64 61 74 61 00 00"},
          EncodeCase{"PingWithEmptyData", Payload{512, Data{}},
                     "21 00 00 00 12 63 6f 6d 6d 61 6e 64 00 00 02 00 00 00 00 00 00 "
                     "03 64 61 74 61 00 05 00 00 00 00 00"},
          EncodeCase{"CommandZeroIsStillInt64", Payload{0, std::nullopt},
                     "1c 00 00 00 12 63 6f 6d 6d 61 6e 64 00 00 00 00 00 00 00 00 00 "
                     "0a 64 61 74 61 00 00"},
          EncodeCase{"LargestCommand", Payload{9223372036854775807u, std::nullopt},
                     "1c 00 00 00 12 63 6f 6d 6d 61 6e 64 00 ff ff ff ff ff ff ff 7f "
                     "0a 64 61 74 61 00 00"}};
}

INSTANTIATE_TEST_SUITE_P(Vectors, BsonEncodeTest, ::testing::ValuesIn(EncodeVectors()),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) {
                           return info.param.name;
                         });

// libbson is the reference for how each kind of value is laid out.
TEST(BsonCodecTest, EncodesEveryValueKindAsLibbsonDoes) {
  // The keys stand in the order in which libbson is given them below, because the documents are
  // compared byte for byte. `1 << 40` does not fit int32, so `l` has a value that a narrower write
  // would damage.
  const Payload payload{7, Data{{"a", List{1, "x", Data{{"k", false}}}},
                                {"b", true},
                                {"d", 2.5},
                                {"i", std::int32_t{-3}},
                                {"l", std::int64_t{1} << 40},
                                {"m", Data{{"n", std::monostate()}}},
                                {"s", "text"}}};
  bson_t* expected =
      BCON_NEW("command", BCON_INT64(7), "data", "{", "a", "[", BCON_INT32(1), BCON_UTF8("x"), "{",
               "k", BCON_BOOL(false), "}", "]", "b", BCON_BOOL(true), "d", BCON_DOUBLE(2.5), "i",
               BCON_INT32(-3), "l", BCON_INT64(std::int64_t{1} << 40), "m", "{", "n", BCON_NULL,
               "}", "s", BCON_UTF8("text"), "}");

  const auto [bytes, error] = bsonCodec().Encode(payload);

  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(bytes, Bytes(expected));
  bson_destroy(expected);
}

struct RefusedPayload {
  std::string name;
  Payload payload;
  std::string error;
};

class BsonEncodeErrorTest : public ::testing::TestWithParam<RefusedPayload> {};

TEST_P(BsonEncodeErrorTest, Refuses) {
  const auto [bytes, error] = bsonCodec().Encode(GetParam().payload);
  ASSERT_TRUE(error);
  EXPECT_THAT(std::string(error.Text()), HasSubstr(GetParam().error));
  // A failed encode must hand back no bytes, so that the part before the bad key cannot be taken
  // for a document.
  EXPECT_EQ(bytes, "");
}

// BSON ends a key at its first 0x00, so a key with one inside would come back cut short; the
// length arguments keep these keys whole, as a literal alone would stop there too.
// 9223372036854775808 is 2^63, one more than the int64 on the wire can hold. The last case puts
// the bad key in a map inside a list, where only a check made at depth finds it.
std::vector<RefusedPayload> UnencodablePayloads() {
  return {RefusedPayload{"CommandAboveInt64", Payload{9223372036854775808u, std::nullopt},
                         "cannot encode command 9223372036854775808: above 2^63-1"},
          RefusedPayload{"KeyWithNul", Payload{1, Data{{std::string("a\0b", 3), true}}},
                         "cannot encode key \"a\\0b\": it contains a 0x00 byte"},
          RefusedPayload{"NestedKeyWithNul",
                         Payload{1, Data{{"l", List{Data{{std::string("\0", 1), 1}}}}}},
                         "cannot encode key \"\\0\""}};
}

INSTANTIATE_TEST_SUITE_P(Errors, BsonEncodeErrorTest, ::testing::ValuesIn(UnencodablePayloads()),
                         [](const ::testing::TestParamInfo<RefusedPayload>& info) {
                           return info.param.name;
                         });

TEST(BsonCodecTest, RefusesDocumentLongerThanInt32) {
  // The text alone still fits its int32 length field; the document does not.
  constexpr std::size_t kText = std::numeric_limits<std::int32_t>::max() - 1;
  // With its closing 0x00 the text counts 2147483647 bytes, the int32 maximum; the fields around
  // it take the document past that. The text alone needs almost 2 GiB of memory.
  const Payload payload{1, Data{{"s", std::string(kText, 'x')}}};

  const auto [bytes, error] = bsonCodec().Encode(payload);

  ASSERT_TRUE(error);
  EXPECT_THAT(std::string(error.Text()),
              HasSubstr("cannot encode a document longer than 2147483647 bytes"));
}

// --- Decoding --------------------------------------------------------------

struct AcceptedCase {
  std::string name;
  std::string bytes;
  Payload payload;
};

class BsonDecodeTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(BsonDecodeTest, Decodes) {
  const auto [payload, error] = bsonCodec().Decode(GetParam().bytes);
  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(payload, GetParam().payload);
}

struct RefusedCase {
  std::string name;
  std::string bytes;
  std::string error;  // expected part of the error text
};

class BsonDecodeErrorTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BsonDecodeErrorTest, Refuses) {
  const auto [payload, error] = bsonCodec().Decode(GetParam().bytes);
  ASSERT_TRUE(error);
  EXPECT_THAT(std::string(error.Text()), HasSubstr(GetParam().error));
}

// The decoded form of `kEveryKindBson`, element for element; a change to one needs the same change
// in the other.
const Data kEveryKind{{"s", "text"},
                      {"b", false},
                      {"i", std::int32_t{-7}},
                      {"l", std::int64_t{-1} << 40},
                      {"d", 0.25},
                      {"n", std::monostate()},
                      {"m", Data{{"x", List{}}}},
                      {"a", List{std::int32_t{1}, "two", List{true}}}};

// An array is laid out as a document whose keys are the indexes, so the list elements are written
// under "0", "1" and "2".
const std::string kEveryKindBson =
    Doc({E(0x02, "s", Str("text")), E(0x08, "b", "\x00"s), E(0x10, "i", Le<std::int32_t>(-7)),
         E(0x12, "l", Le(std::int64_t{-1} << 40)), E(0x01, "d", F64(0.25)), E(0x0A, "n"),
         E(0x03, "m", Doc({E(0x04, "x", Doc({}))})),
         E(0x04, "a",
           Doc({E(0x10, "0", Le<std::int32_t>(1)), E(0x02, "1", Str("two")),
                E(0x04, "2", Doc({E(0x08, "0", "\x01")}))}))});

// Several commands follow a `kPing` so that the result cannot come from a default: in
// `NullCommand` the 512 read first must be set back to 0. `LargestDoubleBelow2To63` is 2^63 -
// 1024, the last double before 2^63, since doubles just below it are 1024 apart. `commands` and
// `dat` are one letter away from the known keys and show that keys are matched as a whole, though
// without regard to case.
std::vector<AcceptedCase> AcceptedDocuments() {
  return {
      AcceptedCase{"Int64Command", Doc({kPing, E(0x0A, "data")}), Payload{512, std::nullopt}},
      AcceptedCase{"Int32Command", Doc({E(0x10, "command", Le<std::int32_t>(512))}), Payload{512}},
      AcceptedCase{"WholeDoubleCommand", Doc({E(0x01, "command", F64(512.0))}), Payload{512}},
      AcceptedCase{"NegativeZeroCommand", Doc({E(0x01, "command", F64(-0.0))}), Payload{0}},
      AcceptedCase{"LargestDoubleBelow2To63", Doc({E(0x01, "command", F64(9223372036854774784.0))}),
                   Payload{9223372036854774784u}},
      AcceptedCase{"LargestInt64Command",
                   Doc({E(0x12, "command", Le(std::numeric_limits<std::int64_t>::max()))}),
                   Payload{9223372036854775807u}},
      AcceptedCase{"TrueCommand", Doc({E(0x08, "command", "\x01")}), Payload{1}},
      AcceptedCase{"FalseCommand", Doc({kPing, E(0x08, "command", "\x00"s)}), Payload{0}},
      AcceptedCase{"NullCommand", Doc({kPing, E(0x0A, "command")}), Payload{0}},
      AcceptedCase{"UndefinedCommand", Doc({kPing, E(0x06, "command")}), Payload{0}},
      AcceptedCase{"EmptyDocument", Doc({}), Payload{0, std::nullopt}},
      AcceptedCase{"OnlyDataIsHandshake", Doc({E(0x03, "data", Doc({E(0x02, "name", Str("a"))}))}),
                   Payload{0, Data{{"name", "a"}}}},
      AcceptedCase{"CapitalizedKeys",
                   Doc({E(0x12, "Command", Le<std::int64_t>(9)), E(0x03, "DATA", Doc({}))}),
                   Payload{9, Data{}}},
      AcceptedCase{"MixedCaseKey", Doc({E(0x12, "cOmMaNd", Le<std::int64_t>(9))}), Payload{9}},
      AcceptedCase{"OtherKeysSkipped",
                   Doc({E(0x02, "x", Str("y")), kPing, E(0x03, "commands", Doc({})),
                        E(0x08, "dat", "\x01")}),
                   Payload{512}},
      AcceptedCase{"LaterCommandWins", Doc({kPing, E(0x10, "Command", Le<std::int32_t>(3))}),
                   Payload{3}},
      AcceptedCase{"LaterDataWins",
                   Doc({E(0x03, "data", Doc({E(0x08, "a", "\x01")})),
                        E(0x03, "data", Doc({E(0x08, "b", "\x01")}))}),
                   Payload{0, Data{{"b", true}}}},
      AcceptedCase{"LaterNullDataWins",
                   Doc({E(0x03, "data", Doc({E(0x08, "a", "\x01")})), E(0x0A, "data")}),
                   Payload{0, std::nullopt}},
      AcceptedCase{"UndefinedDataIsAbsent", Doc({kPing, E(0x06, "data")}),
                   Payload{512, std::nullopt}},
      AcceptedCase{"EmptyData", Doc({kPing, E(0x03, "data", Doc({}))}), Payload{512, Data{}}},
      AcceptedCase{"EveryValueKind", Doc({kPing, E(0x03, "data", kEveryKindBson)}),
                   Payload{512, kEveryKind}},
      AcceptedCase{
          "RepeatedDataKeyKeepsLater",
          Doc({E(0x03, "data", Doc({E(0x10, "a", Le<std::int32_t>(1)), E(0x02, "a", Str("z"))}))}),
          Payload{0, Data{{"a", "z"}}}},
      AcceptedCase{"TextWithNulInside", Doc({E(0x03, "data", Doc({E(0x02, "t", Str("a\0b"s))}))}),
                   Payload{0, Data{{"t", "a\0b"s}}}},
      AcceptedCase{"HundredLevels", Doc({E(0x03, "data", NestedMaps(100))}),
                   Payload{0, NestedData(100)}}};
}

INSTANTIATE_TEST_SUITE_P(Accepted, BsonDecodeTest, ::testing::ValuesIn(AcceptedDocuments()),
                         [](const ::testing::TestParamInfo<AcceptedCase>& info) {
                           return info.param.name;
                         });

// For a corrupt element the position is that of its type byte, counted from the start of the whole
// input. In `BooleanTwoInData` the data element starts at 4, its map at 4 + 1 + 5 = 10 and the
// boolean, after the map's length, at 14; the list case goes on to 14 + 1 + 2 + 4 = 21.
// `HundredAndOneLevels` is the other side of the limit that `HundredLevels` just meets.
std::vector<RefusedCase> RefusedDocuments() {
  return {
      RefusedCase{"NoBytes", "", "BSON data of 0 bytes holds no document"},
      RefusedCase{"ThreeBytes", "\x05\x00\x00"s, "BSON data of 3 bytes holds no document"},
      RefusedCase{"LengthOneMore", WithLength(Doc({kPing}), 23),
                  "invalid document length 23 for 22 bytes"},
      RefusedCase{"LengthOneLess", WithLength(Doc({kPing}), 21),
                  "invalid document length 21 for 22 bytes"},
      RefusedCase{"NegativeLength", WithLength(Doc({kPing}), -1),
                  "invalid document length -1 for 22 bytes"},
      RefusedCase{"BytesAfterDocument", Doc({kPing}) + '\0',
                  "invalid document length 22 for 23 bytes"},
      RefusedCase{"FourByteDocument", Le<std::int32_t>(4), "invalid document length 4 at byte 0"},
      RefusedCase{"NoClosingZero", Doc({kPing}).substr(0, 21) + '\x01',
                  "document at byte 0 does not end with 0x00"},
      RefusedCase{"ClosedEarly", Fixed(Doc({kPing}) + kPing + '\0'),
                  "unexpected end of document at byte 21"},
      RefusedCase{"UnknownType", Doc({E(0x20, "x")}), "unknown BSON element type 0x20 at byte 4"},
      // The key's 0x00 is the document's last byte, so no byte closes the document.
      RefusedCase{"KeyRunsIntoEnd", Fixed(Le<std::int32_t>(0) + E(0x0A, "command")),
                  "corrupt null element at byte 4"},
      RefusedCase{"FractionalCommand", Doc({E(0x01, "command", F64(512.5))}),
                  "cannot decode double 512.5 into command"},
      RefusedCase{"NegativeDoubleCommand", Doc({E(0x01, "command", F64(-1))}),
                  "cannot decode double -1 into command"},
      RefusedCase{"DoubleCommand2To63", Doc({E(0x01, "command", F64(9223372036854775808.0))}),
                  "cannot decode double 9223372036854775808 into command"},
      RefusedCase{"NanCommand", Doc({E(0x01, "command", F64(std::nan("")))}),
                  "cannot decode double nan into command"},
      RefusedCase{"InfiniteCommand", Doc({E(0x01, "command", F64(HUGE_VAL))}),
                  "cannot decode double inf into command"},
      RefusedCase{"NegativeInt64Command", Doc({E(0x12, "command", Le<std::int64_t>(-1))}),
                  "cannot decode negative int64 -1 into command"},
      RefusedCase{"NegativeInt32Command", Doc({E(0x10, "command", Le<std::int32_t>(-5))}),
                  "cannot decode negative int32 -5 into command"},
      RefusedCase{"TextCommand", Doc({E(0x02, "command", Str("512"))}),
                  "cannot decode string into command"},
      RefusedCase{"DocumentCommand", Doc({E(0x03, "command", Doc({}))}),
                  "cannot decode document into command"},
      RefusedCase{"DateTimeCommand", Doc({E(0x09, "command", Le<std::int64_t>(1))}),
                  "cannot decode date-time into command"},
      RefusedCase{"TextData", Doc({E(0x02, "data", Str("x"))}), "cannot decode string into data"},
      RefusedCase{"ArrayData", Doc({E(0x04, "data", Doc({}))}), "cannot decode array into data"},
      RefusedCase{"Int32Data", Doc({E(0x10, "data", Le<std::int32_t>(0))}),
                  "cannot decode int32 into data"},
      RefusedCase{"BooleanTwoAsCommand", Doc({E(0x08, "command", "\x02")}),
                  "corrupt boolean element at byte 4"},
      RefusedCase{"BooleanTwoInData", Doc({E(0x03, "data", Doc({E(0x08, "b", "\x02")}))}),
                  "corrupt boolean element at byte 14"},
      RefusedCase{"BooleanTwoInList",
                  Doc({E(0x03, "data", Doc({E(0x04, "l", Doc({E(0x08, "0", "\xff")}))}))}),
                  "corrupt boolean element at byte 21"},
      RefusedCase{"TextLengthZero",
                  Doc({E(0x03, "data", Doc({E(0x02, "t", Le<std::int32_t>(0) + "ab"s)}))}),
                  "corrupt string element at byte 14"},
      RefusedCase{"TextLengthNegative",
                  Doc({E(0x03, "data", Doc({E(0x02, "t", Le<std::int32_t>(-1) + "ab"s)}))}),
                  "corrupt string element at byte 14"},
      RefusedCase{"TextWithoutClosingZero",
                  Doc({E(0x03, "data", Doc({E(0x02, "t", Le<std::int32_t>(2) + "ab"s)}))}),
                  "corrupt string element at byte 14"},
      RefusedCase{"TextPastDocumentEnd",
                  Doc({E(0x03, "data", Doc({E(0x02, "t", Le<std::int32_t>(9) + "ab"s)}))}),
                  "corrupt string element at byte 14"},
      RefusedCase{"TextLengthZeroAsCommand", Doc({E(0x02, "command", Le<std::int32_t>(0) + "\0"s)}),
                  "corrupt string element at byte 4"},
      RefusedCase{"EmbeddedLengthTooSmall", Doc({E(0x03, "data", Le<std::int32_t>(0) + "\0\0"s)}),
                  "invalid document length 0 at byte 10"},
      RefusedCase{"EmbeddedLengthPastParent", Doc({E(0x03, "data", WithLength(Doc({}), 64))}),
                  "corrupt document element at byte 4"},
      RefusedCase{"EmbeddedWithoutClosingZero",
                  Doc({E(0x03, "data", Doc({}).substr(0, 4) + '\x07')}),
                  "document at byte 10 does not end with 0x00"},
      RefusedCase{"EmbeddedClosedEarly", Doc({E(0x03, "data", Fixed(Doc({}) + E(0x0A, "a")))}),
                  "unexpected end of document at byte 14"},
      RefusedCase{"SkippedKeyWithBadLength",
                  Doc({E(0x03, "x", Le<std::int32_t>(1) + "\0\0\0"s), kPing}),
                  "invalid document length 1 at byte 7"},
      RefusedCase{"HundredAndOneLevels", Doc({E(0x03, "data", NestedMaps(101))}),
                  "is nested deeper than 100 levels"}};
}

INSTANTIATE_TEST_SUITE_P(Refused, BsonDecodeErrorTest, ::testing::ValuesIn(RefusedDocuments()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return info.param.name;
                         });

// A ping whose data map holds one element, with key "v", at byte 31.
std::string InData(char type, std::string_view value) {
  // 4 bytes of length and 17 of `kPing` put the data element at 21, its map at 21 + 1 + 5 = 27 and
  // the element after the map's length at 31.
  return Doc({kPing, E(0x03, "data", Doc({E(type, "v", value)}))});
}

const std::string kObjectId(12, 'o');

// Values whose own lengths or terminators contradict each other or run into
// the closing byte of their document.
std::vector<RefusedCase> CorruptValues() {
  // A value one byte short would borrow the 0x00 that closes its map: eleven objectId bytes plus
  // that 0x00 look like twelve. Code with scope counts its own length field, so an empty code and
  // an empty scope give 4 + 5 + 5 = 14; 13 leaves four bytes for the scope, less than the shortest
  // document. Old binary, subtype 2, holds a second length inside the first: 3 bytes of data need
  // 4 + 3 = 7, not 6.
  return {
      RefusedCase{"BooleanTakingClosingByte", InData(0x08, ""),
                  "corrupt boolean element at byte 31"},
      RefusedCase{"Int64TooShort", InData(0x12, Le<std::int32_t>(1)),
                  "corrupt int64 element at byte 31"},
      RefusedCase{"ObjectIdTakingClosingByte", InData(0x07, std::string(11, 'o')),
                  "corrupt objectId element at byte 31"},
      RefusedCase{"JavascriptWithoutClosingZero", InData(0x0D, Le<std::int32_t>(2) + "ab"),
                  "corrupt javascript element at byte 31"},
      RefusedCase{"BinaryPastDocumentEnd", InData(0x05, Le<std::int32_t>(3) + "\x00"s + "ab"),
                  "corrupt binary element at byte 31"},
      RefusedCase{"OldBinaryLengthsDisagree",
                  InData(0x05, Le<std::int32_t>(6) + "\x02" + Le<std::int32_t>(3) + "ab"),
                  "corrupt binary element at byte 31"},
      RefusedCase{"OldBinaryShorterThanItsLength",
                  InData(0x05, Le<std::int32_t>(3) + "\x02"s + "abc"),
                  "corrupt binary element at byte 31"},
      RefusedCase{"RegexWithoutOptions", InData(0x0B, "^a\0"s), "corrupt regex element at byte 31"},
      RefusedCase{"DbPointerNameWithoutClosingZero",
                  InData(0x0C, Le<std::int32_t>(2) + "ab" + kObjectId),
                  "corrupt dbPointer element at byte 31"},
      RefusedCase{"DbPointerWithoutObjectId", InData(0x0C, Str("db") + std::string(11, 'o')),
                  "corrupt dbPointer element at byte 31"},
      RefusedCase{"ScopeLengthDisagrees",
                  InData(0x0F, Le<std::int32_t>(14) + Str("") + WithLength(Doc({}), 6)),
                  "corrupt javascript with scope element at byte 31"},
      RefusedCase{"ScopeWithoutRoomForADocument",
                  InData(0x0F, Le<std::int32_t>(13) + Str("") + Le<std::int32_t>(4)),
                  "corrupt javascript with scope element at byte 31"},
      RefusedCase{"CorruptValueOfSkippedKey",
                  Doc({kPing, E(0x05, "x", Le<std::int32_t>(3) + "\x00"s + "ab")}),
                  "corrupt binary element at byte 21"}};
}

INSTANTIATE_TEST_SUITE_P(CorruptValue, BsonDecodeErrorTest, ::testing::ValuesIn(CorruptValues()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return info.param.name;
                         });

// The same boolean of 0x02 is refused inside `data`. Under a skipped key the document's own length
// is still checked, as `SkippedKeyWithBadLength` shows, but its elements are not walked through.
TEST(BsonCodecTest, DoesNotLookInsideASkippedDocument) {
  const auto [payload, error] =
      bsonCodec().Decode(Doc({E(0x03, "x", Doc({E(0x08, "b", "\x02")})), kPing}));

  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(payload, Payload{512});
}

struct KeptCase {
  std::string name;
  char type;
  std::string value;
};

class BsonKeepsValueTest : public ::testing::TestWithParam<KeptCase> {};

// The value reads back as it came and encodes to the same bytes again.
TEST_P(BsonKeepsValueTest, KeepsValue) {
  const std::string bytes = InData(GetParam().type, GetParam().value);

  const auto [payload, error] = bsonCodec().Decode(bytes);

  ASSERT_FALSE(error) << error.Text();
  const auto value = payload.data->Find("v");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->bson_type(), static_cast<std::uint8_t>(GetParam().type));
  EXPECT_EQ(value->bytes(), GetParam().value);
  // Holds because `InData` lays the document out as the encoder does: an int64 command first, then
  // the data.
  EXPECT_EQ(bsonCodec().Encode(payload).value, bytes);
}

// Well-formed values at the edges of their layout.
std::vector<KeptCase> EdgeValues() {
  // `OldBinary` has matching lengths, 4 + 3 = 7, and is the good twin of the two old binaries in
  // `CorruptValues`. In the last case the value is 4 + 4 + 1 + 5 = 14 bytes long and its one byte
  // of code is `x` where a closing 0x00 would be expected; the decoder takes it and keeps it.
  return {KeptCase{"EmptyText", 0x02, Str("")},
          KeptCase{"EmptyBinary", 0x05, Le<std::int32_t>(0) + "\x00"s},
          KeptCase{"OldBinary", 0x05, Le<std::int32_t>(7) + "\x02" + Le<std::int32_t>(3) + "abc"},
          KeptCase{"EmptyRegex", 0x0B, "\0\0"s},
          KeptCase{"DbPointerWithEmptyName", 0x0C, Str("") + kObjectId},
          KeptCase{"EmptyScope", 0x0F, Le<std::int32_t>(14) + Str("") + Doc({})},
          // As libbson, which looks for no 0x00 after the code.
          KeptCase{"CodeWithoutClosingZero", 0x0F,
                   Le<std::int32_t>(14) + Le<std::int32_t>(1) + "x" + Doc({})}};
}

INSTANTIATE_TEST_SUITE_P(Edges, BsonKeepsValueTest, ::testing::ValuesIn(EdgeValues()),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                           return info.param.name;
                         });

TEST(BsonCodecTest, KeepsOtherBsonKindsAsTheyWere) {
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
  bson_decimal128_t decimal;
  bson_decimal128_from_string("1.5", &decimal);
  bson_t* scope = BCON_NEW("x", BCON_INT32(1));
  const std::uint8_t binary[] = {1, 2, 3};
  // Keys in map order, so that encoding gives the same bytes back.
  bson_t* document = BCON_NEW(
      "command", BCON_INT64(5), "data", "{", "binary", BCON_BIN(BSON_SUBTYPE_BINARY, binary, 3),
      "code", BCON_CODE("f()"), "code_w_scope", BCON_CODEWSCOPE("g()", scope), "date",
      BCON_DATE_TIME(1700000000000), "dbpointer", BCON_DBPOINTER("db.c", &oid), "decimal",
      BCON_DECIMAL128(&decimal), "maxkey", BCON_MAXKEY, "minkey", BCON_MINKEY, "oid",
      BCON_OID(&oid), "regex", BCON_REGEX("^a", "i"), "symbol", BCON_SYMBOL("s"), "timestamp",
      BCON_TIMESTAMP(7, 9), "undefined", BCON_UNDEFINED, "}");
  const std::string bytes = Bytes(document);
  bson_destroy(document);
  bson_destroy(scope);

  const auto [payload, error] = bsonCodec().Decode(bytes);

  ASSERT_FALSE(error) << error.Text();
  const std::pair<const char*, bson_type_t> kinds[] = {{"binary", BSON_TYPE_BINARY},
                                                       {"code", BSON_TYPE_CODE},
                                                       {"code_w_scope", BSON_TYPE_CODEWSCOPE},
                                                       {"date", BSON_TYPE_DATE_TIME},
                                                       {"dbpointer", BSON_TYPE_DBPOINTER},
                                                       {"decimal", BSON_TYPE_DECIMAL128},
                                                       {"maxkey", BSON_TYPE_MAXKEY},
                                                       {"minkey", BSON_TYPE_MINKEY},
                                                       {"oid", BSON_TYPE_OID},
                                                       {"regex", BSON_TYPE_REGEX},
                                                       {"symbol", BSON_TYPE_SYMBOL},
                                                       {"timestamp", BSON_TYPE_TIMESTAMP},
                                                       {"undefined", BSON_TYPE_UNDEFINED}};
  // `Find` looks keys up one by one and would not notice an extra element, hence the count as
  // well.
  ASSERT_EQ(std::distance(payload.data->begin(), payload.data->end()), std::ssize(kinds));
  for (const auto& [key, type] : kinds) {
    const auto value = payload.data->Find(key);
    ASSERT_TRUE(value) << key;
    EXPECT_EQ(value->kind(), ValueKind::kOther) << key;
    EXPECT_EQ(value->bson_type(), type) << key;
  }
  EXPECT_EQ(payload.data->Find("date")->bytes(), Le<std::int64_t>(1700000000000));
  EXPECT_EQ(bsonCodec().Encode(payload).value, bytes);
}

// Random payloads with every value kind, nested maps and lists included.
class RandomPayloads final {
 public:
  // The same seed gives the same payloads in the same order on a given standard library, so a
  // failing index can be reached again.
  explicit RandomPayloads(unsigned seed) : random_(seed) {}

  // The command stays within int64, as the encoder refuses larger ones. Three payloads in four, on
  // average, get a data map; the rest leave it absent, which is not the same as the empty map that
  // `Map` can return.
  Payload Next() {
    Payload payload{Uniform<std::uint64_t>(0, std::numeric_limits<std::int64_t>::max())};
    if (Uniform(0, 3) > 0) payload.data = Map(0);
    return payload;
  }

 private:
  // Keys may repeat, as they may on the wire.
  Data Map(int depth) {
    std::vector<Field> fields;
    for (int n = Uniform(0, 5); n > 0; --n) fields.push_back({Key(), Any(depth + 1)});
    return Data(fields);
  }

  // Chooses among eight kinds while `depth` is below 4, and from there among the first six, which
  // hold no other values; that ends the recursion. `Map(0)` asks for values at depth 1, and a map
  // or list made at depth 3 gets values at depth 4, so containers nest at most four deep, far
  // below the decoder's limit of 100.
  Value Any(int depth) {
    switch (Uniform(0, depth < 4 ? 7 : 5)) {
      case 0:
        return std::monostate();
      case 1:
        return Text();
      case 2:
        return Uniform(0, 1) == 1;
      case 3:
        return Uniform<std::int32_t>(std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
      case 4:
        return Uniform<std::int64_t>(std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max());
      case 5:
        return Double();
      case 6:
        return Map(depth);
      default: {
        List list(Uniform(0, 4));
        for (Value& value : list) value = Any(depth + 1);
        return list;
      }
    }
  }

  // ASCII keys, because libbson's validation, the second opinion on the
  // encoded bytes, wants keys in UTF-8. Texts may hold any byte.
  std::string Key() { return Bytes(6, 1, 127); }
  std::string Text() { return Bytes(20, 0, 255); }

  // Up to `longest` characters, possibly none. Keys pass 1 as `lowest` because the encoder refuses
  // a 0x00 in a key, while texts may hold one.
  std::string Bytes(int longest, int lowest, int highest) {
    std::string bytes(Uniform(0, longest), '\0');
    for (char& c : bytes) c = static_cast<char>(Uniform(lowest, highest));
    return bytes;
  }

  // NaN never equals itself, so it would fail the comparison, not the codec.
  double Double() {
    // Drawn over all 64-bit patterns, so infinities, subnormal numbers and both zeros can occur.
    const double number = std::bit_cast<double>(Uniform<std::uint64_t>(0, ~std::uint64_t{0}));
    return std::isnan(number) ? 0.5 : number;
  }

  template <class Integer = int>
  Integer Uniform(Integer low, Integer high) {
    return std::uniform_int_distribution<Integer>(low, high)(random_);
  }

  // Shared by all draws: one draw more or less shifts the payloads that come later for the same
  // seed.
  std::mt19937_64 random_;
};

TEST(BsonCodecTest, RoundTripsRandomPayloads) {
  RandomPayloads payloads(20240611);
  for (int i = 0; i < 500; ++i) {
    const Payload payload = payloads.Next();
    const auto [bytes, encode_error] = bsonCodec().Encode(payload);
    ASSERT_FALSE(encode_error) << encode_error.Text();
    bson_t document;
    // libbson reads straight from `bytes` here and takes no copy, so the string must stay alive
    // and `document` needs no `bson_destroy`.
    ASSERT_TRUE(bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 bytes.size()));
    // An encoder and a decoder that share a mistake would still agree with each other; libbson
    // judges the bytes on its own.
    ASSERT_TRUE(bson_validate(&document, BSON_VALIDATE_NONE, nullptr)) << "payload " << i;

    const auto [decoded, decode_error] = bsonCodec().Decode(bytes);

    ASSERT_FALSE(decode_error) << decode_error.Text();
    ASSERT_EQ(decoded, payload) << "payload " << i;
  }
}

// Makes one to four random edits: overwrite a byte, cut the tail off, insert a byte or flip one
// bit. It stops early once nothing is left, because `size() - 1` would wrap around on an empty
// string.
std::string Mutate(std::string bytes, std::mt19937& random) {
  const auto uniform = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  for (std::size_t n = uniform(1, 4); n > 0 && !bytes.empty(); --n) {
    const std::size_t at = uniform(0, bytes.size() - 1);
    switch (uniform(0, 3)) {
      case 0:
        bytes[at] = static_cast<char>(uniform(0, 255));
        break;
      case 1:
        bytes.resize(at);
        break;
      case 2:
        bytes.insert(at, 1, static_cast<char>(uniform(0, 255)));
        break;
      default:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << uniform(0, 7)));
        break;
    }
  }
  // About half of the results with four bytes or more get a correct outer length again. A cut or
  // an insertion would otherwise fail at the first length check and leave the later checks
  // untried. `Fixed` needs those four bytes.
  return bytes.size() >= 4 && uniform(0, 1) == 1 ? Fixed(bytes) : bytes;
}

// Runs under the address sanitizer too. Whatever decodes must also survive
// a second round trip unchanged (bytes compared, as a NaN may appear).
TEST(BsonCodecTest, SurvivesMutatedDocuments) {
  // Payloads and mutations draw from separate engines, so the edits made to one document do not
  // alter the payloads that follow.
  std::mt19937 random(42);
  RandomPayloads payloads(7);
  int decoded_count = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string bytes = Mutate(bsonCodec().Encode(payloads.Next()).value, random);

    const auto [payload, error] = bsonCodec().Decode(bytes);

    // Refusal is a correct answer for a damaged document; only those that still decode are counted
    // and checked further.
    if (error) continue;
    ++decoded_count;
    // `again` need not equal `bytes`, because a mutated document can hold skipped keys or a
    // command of another number type, which the encoder does not write back as they were. From
    // then on nothing may change, so the second encoding is compared with the first.
    const auto [again, encode_error] = bsonCodec().Encode(payload);
    ASSERT_FALSE(encode_error) << encode_error.Text();
    const auto [twice, decode_error] = bsonCodec().Decode(again);
    ASSERT_FALSE(decode_error) << decode_error.Text();
    ASSERT_EQ(bsonCodec().Encode(twice).value, again);
  }
  // Guards against mutations so crude that nothing past the header is exercised.
  EXPECT_GT(decoded_count, 1000);
}

}  // namespace
}  // namespace sb::ipc::codec
