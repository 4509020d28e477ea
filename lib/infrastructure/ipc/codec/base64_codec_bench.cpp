#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "lib/infrastructure/ipc/codec/base64_codec.h"

namespace sb::ipc::codec {
namespace {

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(1);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// A large line: the bytes processed are the characters of the text.
void BM_Base64DecodeLargeText(benchmark::State& state) {
  const base64Codec codec;
  const std::string text = codec.Encode(RandomBytes(12 << 20)).value;  // 16 MiB of text
  for (auto _ : state) {
    auto result = codec.Decode(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeLargeText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sb::ipc::codec
