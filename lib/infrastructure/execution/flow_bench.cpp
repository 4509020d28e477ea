#include <malloc.h>

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include "lib/infrastructure/execution/flow_testing.h"

namespace sb::execution {
namespace {

// Memory held by a started flow waiting for its stop request: its run, its
// cancellation watcher, its stop dispatcher and their subscriptions.
void BM_StartedFlowMemory(benchmark::State& state) {
  constexpr int kFlows = 10000;
  asio::io_context io(1);
  auto lifecycle = NewLifecycle(io.get_executor());
  const logging::Logger logger = logging::NewLogger("bench");
  double bytesPerFlow = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<Flow>> flows;
    flows.reserve(kFlows);
    io.poll();
    const auto before = mallinfo2().uordblks;
    for (int i = 0; i < kFlows; ++i) {
      flows.push_back(WaitingFlow(logger, lifecycle));
      flows.back()->Start();
    }
    io.restart();
    io.poll();
    bytesPerFlow = static_cast<double>(mallinfo2().uordblks - before) / kFlows;
    flows.clear();
    io.restart();
    io.poll();
  }
  state.counters["bytes_per_flow"] = bytesPerFlow;
}
BENCHMARK(BM_StartedFlowMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sb::execution
