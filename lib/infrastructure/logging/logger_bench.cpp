#include <benchmark/benchmark.h>

#include <chrono>

#include "lib/infrastructure/logging/console_writer.h"
#include "lib/infrastructure/logging/logger.h"

namespace sb::logging {
namespace {

// The real clock and colour on; only the write itself is left out.
void ConfigureDiscarding(LogLevel level) {
  Configure(level, ConsoleOptions{
                       .sink = [](std::string_view line) { benchmark::DoNotOptimize(line.data()); },
                       .clock = [] { return std::chrono::system_clock::now(); },
                       .color = true,
                   });
}

void BM_DisabledEventWithThreeFields(benchmark::State& state) {
  ConfigureDiscarding(2);
  const Logger logger = NewLogger("IPC server connection");
  std::int64_t count = 0;
  for (auto _ : state) {
    logger.Debug()
        .Str("addr", "127.0.0.1:52344")
        .Int("count", ++count)
        .Str("context", "read pump")
        .Msg("Message received");
  }
}
BENCHMARK(BM_DisabledEventWithThreeFields);

void BM_EnabledInfoEventWithThreeFields(benchmark::State& state) {
  ConfigureDiscarding(2);
  const Logger logger = NewLogger("IPC server connection");
  std::int64_t count = 0;
  for (auto _ : state) {
    logger.Info()
        .Str("addr", "127.0.0.1:52344")
        .Int("count", ++count)
        .Str("context", "read pump")
        .Msg("Message received");
  }
}
BENCHMARK(BM_EnabledInfoEventWithThreeFields);

}  // namespace
}  // namespace sb::logging
