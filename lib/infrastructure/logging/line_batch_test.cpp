#include "lib/infrastructure/logging/line_batch.h"

#include <gtest/gtest.h>

namespace sb::logging {
namespace {

struct LinesFromCase {
  std::size_t from;
  std::uint64_t lines;
};

TEST(LineBatchTest, NoticesCountAsTheLinesTheyStandFor) {
  // "a", a notice of 5 lost lines, "b", a notice of 2, "c".
  const LineBatch batch{"a\nlost 5\nb\nlost 2\nc\n", {{2, 5}, {11, 2}}};
  const LinesFromCase cases[] = {{0, 10}, {2, 9}, {9, 4}, {11, 3}, {18, 1}, {20, 0}};
  for (const auto& c : cases) EXPECT_EQ(batch.LinesFrom(c.from), c.lines) << "from " << c.from;
}

}  // namespace
}  // namespace sb::logging
