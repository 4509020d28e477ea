/*
 * Checks documents by building them from fields and reading them back, so the writer is exercised
 * along with the views. The tests cover lookup and iteration, the typed accessors, how long copies
 * and views stay usable, map equality, and a document that cannot be built. The lifetime tests
 * show their worth under ASan, where a read of freed memory fails even if the bytes still look
 * right. Equality runs as a table of named cases, each compared in both directions.
 */
#include "lib/infrastructure/ipc/codec/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sb::ipc::codec {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using std::string_literals::operator""s;

// Lists the entries in iteration order, repeated keys included. The views are copied into strings,
// and a value that is not text shows as "?".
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
  // Keys are compared byte for byte, so case matters.
  EXPECT_FALSE(map.Find("A"));
  EXPECT_THAT(KeysAndTexts(map),
              ElementsAre(Pair("a", "first"), Pair("b", "other"), Pair("a", "second")));
}

TEST(DocumentTest, EmptyMapHasNoEntries) {
  const Document map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_FALSE(map.Find(""));
  // An empty key still makes an element: type byte, the key's 0x00 and one bool byte bring the
  // document to 8 bytes, above the 5 of an empty one.
  EXPECT_FALSE((Document{{"", true}}.empty()));
}

TEST(DocumentTest, ReadsEveryKindInPlace) {
  // The text carries a 0x00 in its middle, so it needs the s suffix here and in the check below; a
  // plain literal would end at "a".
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
  // The low 32 bits of this value are all zero, so it comes out right only if the high half is
  // read and shifted into place.
  EXPECT_EQ(map.Find("int64")->Int64(), std::int64_t{-1} << 40);
  EXPECT_EQ(map.Find("double")->Double(), 0.25);
  EXPECT_EQ(map.Find("map")->Map()->Find("k")->Bool(), false);
  // The view is a copy of a temporary, but it points into the bytes of `map`, which outlives it.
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
  // Integers are not widened: an int32 is read only through Int32.
  EXPECT_FALSE(int32.Int64());
  EXPECT_FALSE(int32.Bool());
  EXPECT_FALSE(int32.Map());
  // Text is not parsed, even when it spells a number.
  EXPECT_FALSE(text.Int32());
  EXPECT_FALSE(text.List());
  EXPECT_FALSE(text.IsNull());
}

// Under ASan a view into a destroyed document would be a use after free.
TEST(DocumentTest, CopiesOfReceivedValuesOutliveTheirDocument) {
  const std::string object_id(12, '\x07');
  // On the heap, so that it can be destroyed while the copies made from it are still in use.
  auto source = std::make_unique<Document>(Document{{"text", "kept"},
                                                    {"int64", std::int64_t{1} << 40},
                                                    {"map", Document{{"k", "v"}}},
                                                    {"list", List{1, "x"}}});
  const Document map(*source->Find("map")->Map());
  const Document whole(source->View());
  std::vector<OwnedValue> values;
  for (const Entry entry : *source) values.emplace_back(entry.value);
  const std::string other_bytes = object_id;
  // No Field can hold an object id, so the value is made straight from its 12 raw bytes.
  OwnedValue other(ValueView(BsonType::kObjectId, other_bytes));
  // From here on only the copies are read.
  source.reset();

  EXPECT_EQ(map, (Document{{"k", "v"}}));
  EXPECT_FALSE(map.BuildError());
  EXPECT_EQ(whole.Find("text")->Text(), "kept");
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].View().Text(), "kept");
  EXPECT_EQ(values[1].View().Int64(), std::int64_t{1} << 40);
  EXPECT_EQ(values[2].View().Map().Find("k")->Text(), "v");
  // A list is stored as a document keyed by position, so "1" finds the second item.
  EXPECT_EQ(values[3].View().List().Find("1")->Text(), "x");
  EXPECT_EQ(other.View().bson_type(), static_cast<std::uint8_t>(BsonType::kObjectId));
  EXPECT_EQ(other.View().bytes(), object_id);
}

// The list and the map are reached through temporaries that end before the
// loops' bodies run; under ASan a loop over one of them would fail.
TEST(DocumentTest, RangeForOverAListOrMapOfATemporaryIsSafe) {
  const Document source{{"list", List{1, 2, 3}}, {"map", Document{{"a", 4}, {"b", 5}}}};
  std::vector<std::int32_t> seen;
  // The star on a temporary view returns a copy, which the loop keeps alive. The second loop has
  // no star and keeps the temporary itself; both spellings must work.
  for (const Entry item : *source.Find("list")->List()) seen.push_back(item.value.Int32().value_or(0));
  for (const Entry entry : source.Find("map")->Map()) seen.push_back(entry.value.Int32().value_or(0));
  for (const Entry entry : *source.Find("map")->Map()) seen.push_back(entry.value.Int32().value_or(0));
  EXPECT_THAT(seen, ElementsAre(1, 2, 3, 4, 5, 4, 5));
}

TEST(DocumentTest, ListOrMapOfAnotherKindIsAnInvalidViewOfNothing) {
  const Document source{{"text", "x"}, {"empty", Document{}}};
  const DocumentView none = source.Find("text")->Map();
  const DocumentView empty = source.Find("empty")->Map();

  EXPECT_FALSE(none);
  EXPECT_FALSE(source.Find("text")->List());
  // Both iterators hold a null document and offset 0, so a loop over an invalid view ends before
  // it reads anything.
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_FALSE(none.Find("x"));
  EXPECT_TRUE(empty);
  // Neither view has entries; they differ because only one is valid.
  EXPECT_FALSE(none == empty);
  EXPECT_TRUE(none == DocumentView());
  // Copying an invalid view yields a readable empty document, with the reason in its BuildError.
  const Document copy(none);
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(copy.BuildError());
}

// One row of the equality table. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct EqualityCase {
  std::string name;
  Document a;
  Document b;
  bool equal;
};

class DocumentEqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(DocumentEqualityTest, ComparesAsMaps) {
  EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
  // Swapped operands must give the same answer, which matters for cases such as MissingKey, where
  // one side has more entries.
  EXPECT_EQ(GetParam().b == GetParam().a, GetParam().equal);
}

// Plain literals such as 1 become int32, so Int32IsNoInt64 spells out both types. The rows with
// nested maps and lists check that each nested value follows its own rule: maps ignore order,
// lists keep it.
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
  // The first field is valid, yet it is dropped too: one bad key leaves the whole document empty.
  const Document map{{"ok", 1}, {"a\0b"s, 2}};

  ASSERT_TRUE(map.BuildError());
  // The message shows the 0x00 byte as a backslash and a zero, so the text itself holds no such
  // byte.
  EXPECT_EQ(map.BuildError().Text(), "cannot encode key \"a\\0b\": it contains a 0x00 byte");
  EXPECT_TRUE(map.empty());
  // The same valid field on its own builds, so the error above comes from the other key.
  EXPECT_FALSE((Document{{"ok", 1}}.BuildError()));
}

}  // namespace
}  // namespace sb::ipc::codec
