#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "benchmarks/decode_cost/allocation_counter.h"
#include "benchmarks/decode_cost/shaped_lines.h"
#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::ipc {
namespace {

constexpr std::size_t kLineSize = 1 << 20;
constexpr std::size_t kBoundPerLineByte = 4;

std::vector<Shape> AcceptedShapes() {
  std::vector<Shape> shapes = AllShapes();
  std::erase(shapes, Shape::kNestedTooDeep);
  return shapes;
}

std::string NameOf(const ::testing::TestParamInfo<Shape>& info) {
  return std::string(ShapeName(info.param));
}

class DecodeCostTest : public ::testing::TestWithParam<Shape> {};
class HeldPayloadTest : public ::testing::TestWithParam<Shape> {};

// Whatever the shape, decoding a line and holding its payload takes at most
// four times the line's bytes, counted at the highest point.
TEST_P(DecodeCostTest, PeakMemoryStaysWithinFourTimesTheLine) {
  const std::string line = ShapedLine(GetParam(), kLineSize);
  const Codec codec;
  const std::size_t before = AllocationCounter::Held();
  AllocationCounter::ResetPeak();

  const codec::Result<Payload> decoded = codec.Decode(line);
  const std::size_t peak = AllocationCounter::Peak() - before;

  EXPECT_LE(peak, kBoundPerLineByte * line.size()) << ShapeName(GetParam());
  EXPECT_GT(line.size(), kLineSize - 1024);
  EXPECT_EQ(static_cast<bool>(decoded.error), GetParam() == Shape::kNestedTooDeep)
      << decoded.error.Text();
}

// The payload reads its data where the decoded bytes lie: holding it and
// looking through it, as a ping's check for "pong" does, costs the document,
// less than the line, not a node per element.
TEST_P(HeldPayloadTest, CostsItsDocument) {
  const std::string line = ShapedLine(GetParam(), kLineSize);
  const std::size_t before = AllocationCounter::Held();
  AllocationCounter::ResetPeak();

  const codec::Result<Payload> decoded = Codec().Decode(line);
  ASSERT_FALSE(decoded.error) << decoded.error.Text();
  const bool has_pong = decoded.value.data->Find("pong").has_value();

  EXPECT_LT(AllocationCounter::Peak() - before, line.size());
  EXPECT_FALSE(has_pong);
  EXPECT_FALSE(decoded.value.data->empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, DecodeCostTest, ::testing::ValuesIn(AllShapes()), NameOf);
INSTANTIATE_TEST_SUITE_P(Shapes, HeldPayloadTest, ::testing::ValuesIn(AcceptedShapes()), NameOf);

}  // namespace
}  // namespace sb::ipc
