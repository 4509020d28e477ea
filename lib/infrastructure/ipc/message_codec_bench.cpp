#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::ipc {
namespace {

// The service's answer to a ping: decode the request line, encode the pong.
void BM_PingDecodeAndPongEncode(benchmark::State& state) {
  const Codec codec;
  const std::string ping_line = "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n";
  for (auto _ : state) {
    auto ping = codec.Decode(ping_line);
    auto pong = codec.Encode(Payload{ping.value.command, Data{{"pong", true}}});
    benchmark::DoNotOptimize(pong);
  }
}
BENCHMARK(BM_PingDecodeAndPongEncode);

// A command carrying about a kilobyte: 900 bytes of text and a count.
Payload kilobytePayload() {
  return Payload{1000, Data{{"text", std::string(900, 'x')}, {"count", std::int64_t{3}}}};
}

void BM_DecodeKilobytePayload(benchmark::State& state) {
  const Codec codec;
  const std::string line = codec.Encode(kilobytePayload()).value;
  for (auto _ : state) {
    auto payload = codec.Decode(line);
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeKilobytePayload);

void BM_EncodeKilobytePayload(benchmark::State& state) {
  const Codec codec;
  const Payload payload = kilobytePayload();
  for (auto _ : state) {
    auto line = codec.Encode(payload);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodeKilobytePayload);

}  // namespace
}  // namespace sb::ipc
