#include "lib/infrastructure/logging/json_field.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sb::logging {
namespace {

TEST(CompactJsonTest, SortsKeysWithoutSpaces) {
  const nlohmann::json value = {{"zeta", {{"b", 2}, {"a", 1}}}, {"alpha", {"x", 1.5, false}}};
  EXPECT_EQ(CompactJson(value), R"({"alpha":["x",1.5,false],"zeta":{"a":1,"b":2}})");
}

TEST(CompactJsonTest, AbsentValueIsNull) { EXPECT_EQ(CompactJson(nullptr), "null"); }

TEST(CompactJsonTest, ReplacesTextThatIsNotUtf8) {
  EXPECT_EQ(CompactJson({{"k", "a\xff"}}), "{\"k\":\"a\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace sb::logging
