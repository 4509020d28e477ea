#pragma once

#include <chrono>
#include <vector>

namespace sb::cli {

struct LatencyPercentiles final {
  double p50_us = 0;
  double p99_us = 0;
  double p999_us = 0;
};

// Nearest rank: the q-th percentile is the sample at index floor(n * q) of
// the sorted samples. No samples give zeros.
LatencyPercentiles Percentiles(std::vector<std::chrono::nanoseconds> samples);

}  // namespace sb::cli
