#include "lib/infrastructure/ipc/payload_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/infrastructure/logging/json_field.h"

namespace sb::ipc {
namespace {

using std::string_literals::operator""s;

// Documents whose compact JSON has every kind of piece a cut can fall in:
// keys out of order, a repeated key, nested maps and lists, text that is
// escaped or not UTF-8, characters of several bytes.
std::vector<Data> Documents() {
  return {
      Data{},
      Data{{"z", 1}, {"a", "x\"y\\z"}, {"m", std::monostate()}, {"a", "later"}},
      Data{{"list", List{true, 2.5, std::int64_t{-7}, Data{{"k", "v"}}, List{}}},
           {"deep", Data{{"b", Data{{"c", List{"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x93\x9e"}}}}}}},
      Data{{"ctl", "a\x01\x7f\xe2\x80\xae\xe2\x80\xa8" "b"s}, {"bad", "\xff\xfe ok"s},
           {"\xc3\xa9key", "\xf0\x9f\x93\x9e"}},
      Data{{"long", std::string(300, 'p')}, {std::string(200, 'k'), 1}, {"a", 0}},
  };
}

TEST(CompactJsonPrefixTest, EveryLimitShowsTheWholeTextsFirstBytes) {
  for (const Data& data : Documents()) {
    const std::string whole = logging::CompactJson(DataToJson(data));
    for (std::size_t limit = 0; limit <= whole.size() + 2; ++limit) {
      const std::string prefix = CompactJsonPrefix(data, limit);
      if (whole.size() <= limit) {
        EXPECT_EQ(prefix, whole) << limit;
      } else {
        ASSERT_GT(prefix.size(), limit) << whole;
        EXPECT_EQ(prefix.substr(0, limit), whole.substr(0, limit)) << limit;
      }
    }
  }
}

TEST(CompactJsonPrefixTest, AbsentDataIsNull) { EXPECT_EQ(CompactJsonPrefix(std::nullopt, 0), "null"); }

TEST(CompactJsonPrefixTest, AHugeMapShowsOnlyItsSmallestKeys) {
  std::vector<codec::Field> fields;
  for (int i = 99999; i >= 0; --i) fields.push_back({std::to_string(i), i});
  fields.push_back({"0", "later"});
  const Data data{std::span<const codec::Field>(fields)};

  const std::string prefix = CompactJsonPrefix(data, 40);
  EXPECT_EQ(prefix.substr(0, 40), R"({"0":"later","1":1,"10":10,"100":100,"10)");
  EXPECT_LT(prefix.size(), 100u);
}

}  // namespace
}  // namespace sb::ipc
