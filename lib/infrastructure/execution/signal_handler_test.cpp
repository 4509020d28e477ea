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

}  // namespace
}  // namespace sb::execution
