/*
 * Sorts its own copy of the samples once and reads three percentiles from it in microseconds.
 */
#include "tools/latency_stats.h"

#include <algorithm>
#include <cstddef>

namespace sb::cli {
namespace {

// Needs at least one sample, since size() - 1 wraps around at zero; Percentiles returns early for
// that.
double Microseconds(const std::vector<std::chrono::nanoseconds>& sorted, double q) {
  const auto index = std::min(sorted.size() - 1, static_cast<std::size_t>(sorted.size() * q));
  return std::chrono::duration<double, std::micro>(sorted[index]).count();
}

}  // namespace

LatencyPercentiles Percentiles(std::vector<std::chrono::nanoseconds> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {Microseconds(samples, 0.5), Microseconds(samples, 0.99), Microseconds(samples, 0.999)};
}

}  // namespace sb::cli
