#include "lib/infrastructure/execution/signal_handler.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gmock/gmock.h>

#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/execution/execution_testing.h"

namespace sb::execution {
namespace {

#ifdef _WIN32
// The C runtime's raise takes the same way as the console's Ctrl+C; its
// default handling ends the process with status 3.
void interrupt() { std::raise(SIGINT); }
const auto kEndedByDefaultHandling = ::testing::ExitedWithCode(3);
#else
void interrupt() { kill(getpid(), SIGINT); }
const auto kEndedByDefaultHandling = ::testing::KilledBySignal(SIGINT);
#endif

// The parts appear in this order (regular expressions differ between platforms).
MATCHER_P(ContainsInOrder, parts, "") {
  std::size_t from = 0;
  for (const std::string& part : parts) {
    from = arg.find(part, from);
    if (from == std::string::npos) return false;
    from += part.size();
  }
  return true;
}

constexpr std::string_view kEnabled = "Enabling process signal handler";

// Interrupts once the handler has taken the signals over: it logs that just
// before, in the same step.
asio::awaitable<void> interruptOnceEnabled(const std::atomic<bool>& enabled) {
  if (co_await Eventually([&enabled] { return enabled.load(); })) interrupt();
}

// Runs an application until a real interrupt ends it, then interrupts
// again: the handler has given the signal back, so the process dies of it.
void RunAppThenInterruptTwice() {
  static std::atomic<bool> enabled{false};
  logging::Configure(2, logging::ConsoleOptions{
                            .sink =
                                [](std::string_view line) {
                                  if (line.find(kEnabled) != std::string_view::npos) enabled = true;
                                  fputs(std::string(line).c_str(), stderr);
                                },
                            .clock = [] { return logging::FixedTime(); },
                            .color = false});
  asio::io_context io;
  auto app = NewApp(NewLifecycle(io.get_executor()), {});
  asio::co_spawn(io, interruptOnceEnabled(enabled), asio::detached);
  async::RunForTest(io, app->Run());
  fputs("application returned\n", stderr);
  interrupt();
  std::this_thread::sleep_for(std::chrono::seconds(5));
}

TEST(SignalHandlerDeathTest, InterruptStopsTheAppAndAfterwardsGetsDefaultHandling) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAppThenInterruptTwice(), kEndedByDefaultHandling,
              ContainsInOrder(std::vector<std::string>{
                  "Enabling process signal handler",
                  "Received signal, triggering shutdown exitCode=2 "
                  "module=\"process signal handler\" signal=interrupt\n",
                  "Received exit", "application returned"}));
}

// Stops the handler and raises an interrupt before its run has given the
// signal back, again and again. Status 0 when the context then runs out of
// work: no wait on the signals is left behind.
int StopThenInterruptRightAway() {
  logging::Configure(-1);
  asio::io_context io;
  for (int i = 0; i < 20; ++i) {
    auto handler = NewSignalHandler(NewLifecycle(io.get_executor()));
    handler->Start();
    io.restart();
    io.poll();  // the handler's run now waits for a signal or its stop request
    async::RunForTest(io, [&]() -> asio::awaitable<void> {
      auto wait = co_await handler->Stop();
      raise(SIGINT);
      co_await wait->Wait();
    }());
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
