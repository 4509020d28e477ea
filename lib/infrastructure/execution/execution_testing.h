#pragma once

#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "lib/infrastructure/async/async_testing.h"
#include "lib/infrastructure/execution/lifecycle.h"
#include "lib/infrastructure/logging/console_testing.h"

namespace sb::execution {

// A context to run coroutines on and every log line at trace level.
class ExecutionTest : public ::testing::Test {
 protected:
  ExecutionTest() { logging::Configure(0, console_.Options()); }

  void Run(asio::awaitable<void> body) { async::RunForTest(io_, std::move(body)); }

  // The lines, in order, that contain each of the texts, each after the previous one.
  void ExpectInOrder(const std::vector<std::string>& texts) const {
    std::size_t next = 0;
    for (const auto& line : console_.lines()) {
      if (next < texts.size() && line.find(texts[next]) != std::string::npos) ++next;
    }
    EXPECT_EQ(next, texts.size()) << "missing in order: " << (next < texts.size() ? texts[next] : "")
                                  << "\n" << Dump();
  }
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : console_.lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  std::string Dump() const {
    std::string all;
    for (const auto& line : console_.lines()) all += line;
    return all;
  }

  asio::io_context io_;
  logging::CapturedConsole console_;
};

// Lets every task that is ready run before going on.
inline asio::awaitable<void> Settle(int milliseconds = 5) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(milliseconds));
  co_await timer.async_wait(asio::use_awaitable);
}

// Lets tasks run until the condition holds, for at most ten seconds.
template <typename Condition>
asio::awaitable<void> SettleUntil(Condition condition) {
  for (int waited = 0; !condition() && waited < 10000; ++waited) co_await Settle(1);
  EXPECT_TRUE(condition());
}

}  // namespace sb::execution
