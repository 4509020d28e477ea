/*
 * Checks the percentile rule on shuffled samples with known ranks, and on one sample and none.
 */
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "tools/latency_stats.h"

namespace sb::cli {
namespace {

using std::chrono::microseconds;

TEST(LatencyStatsTest, NearestRankOfUnsortedSamples) {
  std::vector<std::chrono::nanoseconds> samples;
  for (int i = 1; i <= 1000; ++i) samples.push_back(microseconds(i));
  std::shuffle(samples.begin(), samples.end(), std::mt19937(7));

  const auto percentiles = Percentiles(samples);
  // The sample of i microseconds sorts to index i - 1, so index 1000 * 0.5 = 500 holds 501.
  EXPECT_DOUBLE_EQ(percentiles.p50_us, 501);
  EXPECT_DOUBLE_EQ(percentiles.p99_us, 991);
  EXPECT_DOUBLE_EQ(percentiles.p999_us, 1000);
}

TEST(LatencyStatsTest, OneSampleIsEveryPercentileAndNoneGivesZeros) {
  const auto one = Percentiles({std::chrono::nanoseconds(1500)});
  // 1500 ns must keep its fraction as 1.5 us.
  EXPECT_DOUBLE_EQ(one.p50_us, 1.5);
  EXPECT_DOUBLE_EQ(one.p999_us, 1.5);

  const auto none = Percentiles({});
  EXPECT_DOUBLE_EQ(none.p50_us, 0);
  EXPECT_DOUBLE_EQ(none.p999_us, 0);
}

}  // namespace
}  // namespace sb::cli
