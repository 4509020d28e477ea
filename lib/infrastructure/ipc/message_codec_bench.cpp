#include <benchmark/benchmark.h>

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

}  // namespace
}  // namespace sb::ipc
