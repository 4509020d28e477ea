#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "benchmarks/decode_cost/allocation_counter.h"
#include "benchmarks/decode_cost/shaped_lines.h"
#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::ipc {
namespace {

constexpr std::size_t kOneMiB = 1 << 20;
// The longest line a connection takes: the base64 text of a 16 MiB document.
constexpr std::size_t kLineLimit = 22369624;

// Decodes one line of the shape and holds the payload until the next one.
// peak/line: the most memory taken while decoding and holding, per line
// byte; ns/byte: the time of one decoding per line byte.
void BM_DecodeShapedLine(benchmark::State& state, Shape shape, std::size_t line_size) {
  const std::string line = ShapedLine(shape, line_size);
  const Codec codec;
  std::size_t peak = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const std::size_t before = AllocationCounter::Held();
    AllocationCounter::ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    const codec::Result<Payload> decoded = codec.Decode(line);
    spent += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(decoded);
    peak = std::max(peak, AllocationCounter::Peak() - before);
  }
  const auto bytes = static_cast<double>(line.size());
  state.counters["peak/line"] = static_cast<double>(peak) / bytes;
  state.counters["ns/byte"] =
      static_cast<double>(spent.count()) / (static_cast<double>(state.iterations()) * bytes);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const Shape shape : AllShapes()) {
    for (const auto& [size_name, size] : {std::pair{"1MiB", kOneMiB}, std::pair{"limit", kLineLimit}}) {
      const std::string name = "BM_DecodeShapedLine/" + std::string(ShapeName(shape)) + "/" + size_name;
      benchmark::RegisterBenchmark(name.c_str(), BM_DecodeShapedLine, shape, size)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace sb::ipc
