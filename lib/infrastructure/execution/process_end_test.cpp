/*
 * Checks the exit status and the last output of a process that ends itself. RunToProcessEnd never
 * returns, so each call runs in the child process of a death test, whose standard error is matched
 * against a pattern; log lines are therefore sent there.
 */
#include "lib/infrastructure/execution/process_end.h"

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/infrastructure/logging/console_testing.h"

namespace sb::execution {
namespace {

asio::awaitable<void> returnAtOnce() { co_return; }

asio::awaitable<void> throwAtOnce() {
  throw std::runtime_error("task broke");
  co_return;
}

// Log lines go to standard error, where EXPECT_EXIT sees them.
[[noreturn]] void RunLoggingToStandardError(asio::awaitable<void> task) {
  // A fixed time and no colour keep the lines predictable enough to match.
  logging::Configure(2, logging::ConsoleOptions{
                            .sink = [](std::string_view line) { fputs(std::string(line).c_str(), stderr); },
                            .clock = [] { return logging::FixedTime(); },
                            .color = false});
  asio::io_context io;
  RunToProcessEnd(io, std::move(task));
}

struct EndCase {
  const char* what;
  // Makes the task on demand, so the coroutine is created in the child that runs it.
  std::function<asio::awaitable<void>()> task;
  int status;
  const char* output;
};

TEST(RunToProcessEndDeathTest, EndsWithStatusOneAndAnErrorOnlyWhenAnExceptionEscapes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EndCase cases[] = {
      {"returned", returnAtOnce, 0, "Logging configured to level info\n$"},
      {"threw", throwAtOnce, 1, "\\[ERROR\\] Application failed error=\"task broke\" module=app\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(RunLoggingToStandardError(c.task()), ::testing::ExitedWithCode(c.status), c.output)
        << c.what;
  }
}

// A long line keeps the queue's thread writing while the process ends.
asio::awaitable<void> logLongLine() {
  // 1 << 22 is 4,194,304 characters, all on one line.
  logging::NewLogger("app").Info().Str("pad", std::string(1 << 22, 'x')).Msg("Last");
  co_return;
}

TEST(RunToProcessEndDeathTest, LinesQueuedForStandardOutputAreWrittenBeforeTheEnd) {
  // This style runs the test binary anew for the child, as a plain fork would copy only the
  // calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern needs the newline after the last x, so a line cut off by the process end would not
  // match.
  EXPECT_EXIT(
      {
        std::fflush(stdout);  // what GoogleTest printed, before standard output goes to standard error
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        logging::Configure(2, logging::QueuedConsole());
        asio::io_context io;
        RunToProcessEnd(io, logLongLine());
      },
      ::testing::ExitedWithCode(0), "\\[INFO\\] Last module=app pad=x+\n$");
}

}  // namespace
}  // namespace sb::execution
