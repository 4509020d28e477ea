#include "lib/infrastructure/ipc/codec/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sb::ipc::codec {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using std::string_literals::operator""s;

std::vector<std::pair<std::string, std::string>> KeysAndTexts(const Document& map) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : map) {
    entries.emplace_back(key, std::string(value.Text().value_or("?")));
  }
  return entries;
}

TEST(DocumentTest, FindGivesTheLaterOfARepeatedKeyAndIterationShowsEvery) {
  const Document map{{"a", "first"}, {"b", "other"}, {"a", "second"}};

  EXPECT_EQ(map.Find("a")->Text(), "second");
  EXPECT_EQ(map.Find("b")->Text(), "other");
  EXPECT_FALSE(map.Find("c"));
  EXPECT_FALSE(map.Find("A"));
  EXPECT_THAT(KeysAndTexts(map),
              ElementsAre(Pair("a", "first"), Pair("b", "other"), Pair("a", "second")));
}

TEST(DocumentTest, EmptyMapHasNoEntries) {
  const Document map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_FALSE(map.Find(""));
  EXPECT_FALSE((Document{{"", true}}.empty()));
}

TEST(DocumentTest, ReadsEveryKindInPlace) {
  const Document map{{"null", std::monostate()},
                     {"text", "a\0b"s},
                     {"bool", true},
                     {"int32", std::int32_t{-7}},
                     {"int64", std::int64_t{-1} << 40},
                     {"double", 0.25},
                     {"map", Document{{"k", false}}},
                     {"list", List{std::int32_t{1}, "x"}}};

  EXPECT_TRUE(map.Find("null")->IsNull());
  EXPECT_EQ(map.Find("text")->Text(), "a\0b"s);
  EXPECT_EQ(map.Find("bool")->Bool(), true);
  EXPECT_EQ(map.Find("int32")->Int32(), -7);
  EXPECT_EQ(map.Find("int64")->Int64(), std::int64_t{-1} << 40);
  EXPECT_EQ(map.Find("double")->Double(), 0.25);
  EXPECT_EQ(map.Find("map")->Map()->Find("k")->Bool(), false);
  const DocumentView list = *map.Find("list")->List();
  std::vector<ValueKind> kinds;
  for (const Entry& item : list) kinds.push_back(item.value.kind());
  EXPECT_THAT(kinds, ElementsAre(ValueKind::kInt32, ValueKind::kText));
}

// A value of one kind gives nothing through the accessors of the others.
TEST(DocumentTest, AccessorsOfAnotherKindGiveNothing) {
  const Document map{{"int32", std::int32_t{1}}, {"text", "1"}};
  const ValueView int32 = *map.Find("int32");
  const ValueView text = *map.Find("text");

  EXPECT_FALSE(int32.Text());
  EXPECT_FALSE(int32.Int64());
  EXPECT_FALSE(int32.Bool());
  EXPECT_FALSE(int32.Map());
  EXPECT_FALSE(text.Int32());
  EXPECT_FALSE(text.List());
  EXPECT_FALSE(text.IsNull());
}

struct EqualityCase {
  std::string name;
  Document a;
  Document b;
  bool equal;
};

class DocumentEqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(DocumentEqualityTest, ComparesAsMaps) {
  EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
  EXPECT_EQ(GetParam().b == GetParam().a, GetParam().equal);
}

std::vector<EqualityCase> EqualityCases() {
  return {
      {"OrderDoesNotMatter", Document{{"a", 1}, {"b", "x"}}, Document{{"b", "x"}, {"a", 1}}, true},
      {"RepeatedKeyCountsItsLaterValue", Document{{"a", 1}, {"a", 2}}, Document{{"a", 2}}, true},
      {"RepeatedKeyHidesItsEarlierValue", Document{{"a", 1}, {"a", 2}}, Document{{"a", 1}}, false},
      {"MissingKey", Document{{"a", 1}, {"b", 1}}, Document{{"a", 1}}, false},
      {"OtherValue", Document{{"a", "x"}}, Document{{"a", "y"}}, false},
      {"Int32IsNoInt64", Document{{"a", std::int32_t{1}}}, Document{{"a", std::int64_t{1}}},
       false},
      {"ZeroEqualsNegativeZero", Document{{"a", 0.0}}, Document{{"a", -0.0}}, true},
      {"NestedMapsInAnyOrder", Document{{"m", Document{{"x", 1}, {"y", 2}}}},
       Document{{"m", Document{{"y", 2}, {"x", 1}}}}, true},
      {"ListsInTheirOrder", Document{{"l", List{1, 2}}}, Document{{"l", List{2, 1}}}, false},
      {"ShorterList", Document{{"l", List{1, 2}}}, Document{{"l", List{1}}}, false},
      {"ListIsNoMap", Document{{"l", List{}}}, Document{{"l", Document{}}}, false},
      {"NullIsNoFalse", Document{{"n", std::monostate()}}, Document{{"n", false}}, false},
      {"Empty", Document{}, Document{}, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentEqualityTest, ::testing::ValuesIn(EqualityCases()),
                         [](const ::testing::TestParamInfo<EqualityCase>& info) {
                           return info.param.name;
                         });

TEST(DocumentTest, KeyWithNulCannotBeBuilt) {
  const Document map{{"ok", 1}, {"a\0b"s, 2}};

  ASSERT_TRUE(map.BuildError());
  EXPECT_EQ(map.BuildError().Text(), "cannot encode key \"a\\0b\": it contains a 0x00 byte");
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE((Document{{"ok", 1}}.BuildError()));
}

}  // namespace
}  // namespace sb::ipc::codec
