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

// An event of three fields under level 2 (info), begun by `begin`: a debug
// one costs only the level test, an info one is formatted in full.
void BM_EventWithThreeFields(benchmark::State& state, Event (Logger::*begin)() const) {
  ConfigureDiscarding(2);
  const Logger logger = NewLogger("IPC server connection");
  std::int64_t count = 0;
  for (auto _ : state) {
    (logger.*begin)()
        .Str("addr", "127.0.0.1:52344")
        .Int("count", ++count)
        .Str("context", "read pump")
        .Msg("Message received");
  }
}
BENCHMARK_CAPTURE(BM_EventWithThreeFields, DisabledDebug, &Logger::Debug);
BENCHMARK_CAPTURE(BM_EventWithThreeFields, EnabledInfo, &Logger::Info);

}  // namespace
}  // namespace sb::logging
