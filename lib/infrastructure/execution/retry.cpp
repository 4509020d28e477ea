#include "lib/infrastructure/execution/retry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/async/after.h"
#include "lib/infrastructure/async/spawn.h"

namespace sb::execution {
namespace {

using async::Chan;
using async::Unit;

struct retryState {
  std::shared_ptr<Runnable> runnable;
  std::shared_ptr<std::int64_t> count;
  std::atomic<bool> disabled{false};
  // The test of `disabled` and the marking of a run happen as one step under
  // this mutex, so a run is either marked before cancel sets the flag (and is
  // waited for) or never starts.
  std::mutex mutex;
  std::shared_ptr<Chan<Unit>> inProgress;  // closed when the run ends
  std::optional<PauseSchedule> schedule;   // none: the next run starts at once
  std::shared_ptr<Chan<Unit>> cancelled = Chan<Unit>::Make();  // closed by cancel
};

// One attempt; an exhausted count disables the strategy instead.
asio::awaitable<void> retry(const std::shared_ptr<retryState>& state) {
  const logging::Logger logger = state->runnable->Logger();
  if (state->count) {
    if (*state->count <= 0) {
      *state->count = 0;
      state->disabled = true;
      logger.Warn().Msg("No more retries");
      co_return;
    }
    --*state->count;
  }
  logger.Trace().Msg("Retrying");
  co_await state->runnable->Run();
  logger.Trace().Msg("Retry finished");
}

std::shared_ptr<Chan<Unit>> markRun(retryState& state) {
  std::lock_guard lock(state.mutex);
  if (state.disabled) return nullptr;
  state.inProgress = Chan<Unit>::Make();
  return state.inProgress;
}

void unmarkRun(retryState& state, const std::shared_ptr<Chan<Unit>>& ended) {
  {
    std::lock_guard lock(state.mutex);
    state.inProgress.reset();
  }
  ended->Close();
}

// Waits for the schedule's pause, or until cancel; at least a turn for the
// other tasks: a run that returns without waiting would otherwise keep the
// thread to itself.
asio::awaitable<void> pauseBetweenRuns(retryState& state, std::chrono::steady_clock::duration lasted) {
  const auto& executor = state.runnable->Lifecycle()->Executor();
  const auto pause = state.schedule ? state.schedule->After(lasted) : std::chrono::milliseconds(0);
  if (pause.count() == 0 || state.disabled) {
    co_await asio::post(executor, asio::use_awaitable);
    co_return;
  }
  auto elapsed = async::After(executor, pause);
  async::RecvCase<Unit> timeout(*elapsed);
  async::RecvCase<Unit> cancelled(*state.cancelled);
  co_await async::Select(timeout, cancelled);
}

asio::awaitable<void> loop(std::shared_ptr<retryState> state) {
  while (auto ended = markRun(*state)) {
    state->runnable->Logger().Trace().Msg("Starting");
    const auto began = std::chrono::steady_clock::now();
    co_await retry(state);
    unmarkRun(*state, ended);
    co_await pauseBetweenRuns(*state, std::chrono::steady_clock::now() - began);
  }
  state->runnable->Logger().Trace().Msg("Retry disabled");
}

// A run that was marked but has not yet subscribed to its exit channel
// misses the first -1; publishing it again until the run ends cannot hang.
asio::awaitable<void> waitForRunEnd(const std::shared_ptr<retryState>& state,
                                    const std::shared_ptr<Chan<Unit>>& ended) {
  auto lifecycle = state->runnable->Lifecycle();
  auto delay = std::chrono::milliseconds(1);
  for (;;) {
    auto tick = async::After(lifecycle->Executor(), delay);
    async::RecvCase<Unit> end(*ended);
    async::RecvCase<Unit> timeout(*tick);
    if (co_await async::Select(end, timeout) == 0) co_return;
    co_await lifecycle->Exit()->Publish(-1);
    delay = std::min(delay * 2, std::chrono::milliseconds(100));
  }
}

asio::awaitable<void> cancel(std::shared_ptr<retryState> state) {
  const logging::Logger logger = state->runnable->Logger();
  logger.Trace().Msg("Cancelling retry strategy");
  std::shared_ptr<Chan<Unit>> ended;
  {
    std::lock_guard lock(state->mutex);
    state->disabled = true;
    ended = state->inProgress;
  }
  state->cancelled->Close();
  co_await state->runnable->Lifecycle()->Exit()->Publish(-1);
  logger.Trace().Msg("Waiting for retry strategy to finish");
  if (ended) co_await waitForRunEnd(state, ended);
  logger.Trace().Msg("Retry strategy finished");
}

}  // namespace

Strategy Retry(std::shared_ptr<std::int64_t> count, std::optional<RetryPause> pause) {
  return [count, pause](std::shared_ptr<Runnable> runnable) -> CancelFunc {
    auto state = std::make_shared<retryState>();
    state->runnable = std::move(runnable);
    state->count = count;
    if (pause) state->schedule.emplace(*pause);
    async::Spawn(state->runnable->Lifecycle()->Executor(), loop(state));
    return [state] { return cancel(state); };
  };
}

}  // namespace sb::execution
