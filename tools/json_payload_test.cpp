/*
 * Pins down both directions of the tool's JSON conversion. The reading tests feed text to
 * DataFromJson and compare the result with typed values or the error with a part of its message.
 * The printing tests send payloads through PayloadToJson and logging::CompactJson and compare the
 * exact text, so key order and spacing count as well. Their payloads are built in place, except
 * for the binary one, which is decoded from bytes put together by hand.
 */
#include <cstdint>
#include <string>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/infrastructure/ipc/codec/bson_codec.h"
#include "lib/infrastructure/logging/json_field.h"
#include "tools/json_payload.h"

namespace sb::cli {
namespace {

using ::testing::HasSubstr;
using std::string_literals::operator""s;

TEST(JsonPayloadTest, EveryJsonKindBecomesItsValue) {
  auto [data, error] = DataFromJson(
      R"({"text":"a b","yes":true,"no":false,"small":5,"negative":-7,"big":9223372036854775807,)"
      R"("real":1.5,"empty":null,"list":[1,"x",[]],"nested":{"k":{}}})");
  ASSERT_FALSE(error) << error.Text();
  // The small numbers are spelled as std::int64_t on purpose: 5 has to get the same type as
  // 9223372036854775807, the largest value that fits.
  const ipc::Data expected{
      {"text", std::string("a b")},
      {"yes", true},
      {"no", false},
      {"small", std::int64_t{5}},
      {"negative", std::int64_t{-7}},
      {"big", std::int64_t{9223372036854775807}},
      {"real", 1.5},
      {"empty", std::monostate()},
      {"list", ipc::List{std::int64_t{1}, std::string("x"), ipc::List{}}},
      {"nested", ipc::Data{{"k", ipc::Data{}}}},
  };
  EXPECT_EQ(data, expected);
}

TEST(JsonPayloadTest, NullGivesAbsentDataAndAnEmptyObjectAnEmptyMap) {
  auto [absent, absent_error] = DataFromJson("null");
  // Both inputs succeed; the difference between them shows in the optional, not in the error.
  EXPECT_FALSE(absent_error);
  EXPECT_FALSE(absent.has_value());

  auto [empty, empty_error] = DataFromJson(" {} ");
  EXPECT_FALSE(empty_error);
  EXPECT_EQ(empty, ipc::Data{});
}

TEST(JsonPayloadTest, RefusesWhatIsNoDataMap) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  // `{"a":1} x` shows that text after a complete object is refused. The last case is valid JSON
  // but one above the int64 maximum, so it fails in the conversion and not in the parser.
  const Case cases[] = {
      {"5", "data must be a JSON object or null"},
      {R"("text")", "data must be a JSON object or null"},
      {"[1]", "data must be a JSON object or null"},
      {"{", "bad JSON data"},
      {R"({"a":1} x)", "bad JSON data"},
      {"", "bad JSON data"},
      {R"({"big":9223372036854775808})", "does not fit into int64"},
  };
  for (const auto& c : cases) {
    auto [data, error] = DataFromJson(c.json);
    ASSERT_TRUE(error) << c.json;
    EXPECT_THAT(std::string(error.Text()), HasSubstr(c.message_part)) << c.json;
  }
}

TEST(JsonPayloadTest, PrintsAPayloadAsCompactJsonWithSortedKeys) {
  // The name is given before the address, while the expected text has them the other way round,
  // because nlohmann::json keeps object keys sorted.
  const ipc::Payload greeting{
      0, ipc::Data{{"name", std::string("Switchboard")}, {"address", std::string("127.0.0.1:5")}}};
  EXPECT_EQ(logging::CompactJson(PayloadToJson(greeting)),
            R"({"command":0,"data":{"address":"127.0.0.1:5","name":"Switchboard"}})");
  EXPECT_EQ(logging::CompactJson(PayloadToJson({512, std::nullopt})), R"({"command":512,"data":null})");
  EXPECT_EQ(logging::CompactJson(PayloadToJson({7, ipc::Data{}})), R"({"command":7,"data":{}})");
}

TEST(JsonPayloadTest, PrintsEveryValueKind) {
  // The command is the largest uint64, so it would print as -1 if it passed through a signed type.
  // 1 << 40 is 1099511627776, which needs more than 32 bits.
  const ipc::Payload payload{
      18446744073709551615u,
      ipc::Data{{"i32", std::int32_t{-3}},
                {"i64", std::int64_t{1} << 40},
                {"real", 0.25},
                {"empty", std::monostate()},
                {"list", ipc::List{true, std::string("x")}}}};
  EXPECT_EQ(logging::CompactJson(PayloadToJson(payload)),
            R"({"command":18446744073709551615,"data":{"empty":null,"i32":-3,"i64":1099511627776,)"
            R"("list":[true,"x"],"real":0.25}})");
}

// A kind that JSON has no form for, here binary data, shows its BSON type and size.
TEST(JsonPayloadTest, PrintsOtherBsonKindsAsTypeAndSize) {
  // The s suffix keeps the zero bytes; as plain C strings these literals would end at the first
  // one.
  const std::string binary = "\x05raw\0"s + "\x02\0\0\0"s + "\0\xab\xcd"s;
  const std::string data = "\x11\0\0\0"s + binary + '\0';
  // The literals are split after \x12 and \x03 because the c of command and the d of data are hex
  // digits and would be read as part of the escape.
  const std::string document = "\x2d\0\0\0"s + "\x12" "command\0"s + "\x01\0\0\0\0\0\0\0"s +
                               "\x03" "data\0"s + data + '\0';
  const auto [payload, error] = ipc::codec::bsonCodec().Decode(document);
  ASSERT_FALSE(error) << error.Text();

  // The size 7 is what follows the name in `binary`: a piece of four bytes and one of three.
  EXPECT_EQ(logging::CompactJson(PayloadToJson(payload)),
            R"({"command":1,"data":{"raw":{"bsonType":5,"size":7}}})");
}

TEST(JsonPayloadTest, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xFF never occurs in valid UTF-8, and nlohmann's default dump throws on it. The
  // expected EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
  const ipc::Payload payload{1, ipc::Data{{"bad", std::string("a\xff")}}};
  EXPECT_EQ(logging::CompactJson(PayloadToJson(payload)),
            "{\"command\":1,\"data\":{\"bad\":\"a\xEF\xBF\xBD\"}}");
}

}  // namespace
}  // namespace sb::cli
