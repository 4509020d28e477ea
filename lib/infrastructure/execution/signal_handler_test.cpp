#include "lib/infrastructure/execution/signal_handler.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/execution/execution_testing.h"

namespace sb::execution {
namespace {

asio::awaitable<void> interruptSoon() {
  co_await Settle(50);
  kill(getpid(), SIGINT);
}

// Runs an application until a real interrupt ends it, then interrupts
// again: the handler has given the signal back, so the process dies of it.
void RunAppThenInterruptTwice() {
  logging::Configure(2, logging::ConsoleOptions{
                            .sink = [](std::string_view line) { fputs(std::string(line).c_str(), stderr); },
                            .clock = [] { return logging::FixedTime(); },
                            .color = false});
  asio::io_context io;
  auto app = NewApp(NewLifecycle(io.get_executor()), {});
  asio::co_spawn(io, interruptSoon(), asio::detached);
  async::RunForTest(io, app->Run());
  fputs("application returned\n", stderr);
  kill(getpid(), SIGINT);
  sleep(5);
}

TEST(SignalHandlerDeathTest, InterruptStopsTheAppAndAfterwardsGetsDefaultHandling) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAppThenInterruptTwice(), ::testing::KilledBySignal(SIGINT),
              "Enabling process signal handler.*\n"
              ".*Received signal, triggering shutdown exitCode=2 "
              "module=\"process signal handler\" signal=interrupt\n"
              "(.*\n)*.*Received exit(.*\n)*.*application returned");
}

// Stops the handler and raises an interrupt before its run has given the
// signal back, again and again. Status 0 when the context then runs out of
// work: no wait on the signals is left behind.
int StopThenInterruptRightAway() {
  logging::Configure(-1);
  asio::io_context io;
  for (int i = 0; i < 20; ++i) {
    async::RunForTest(io, [](std::shared_ptr<SignalHandler> handler) -> asio::awaitable<void> {
      handler->Start();
      co_await Settle(1);
      auto wait = co_await handler->Stop();
      raise(SIGINT);
      co_await wait->Wait();
    }(NewSignalHandler(NewLifecycle(io.get_executor()))));
  }
  io.restart();
  io.run_for(std::chrono::seconds(10));
  return io.stopped() ? 0 : 3;
}

TEST(SignalHandlerDeathTest, InterruptWhileDisablingIsDroppedAndLeavesNoWaitBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(StopThenInterruptRightAway()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sb::execution
