#pragma once

#include <functional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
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
  // Runs every task that is ready, and what they make ready, until none is:
  // what is left waits for something outside (a timer, a socket, a signal).
  void RunReadyTasks() { async::RunReadyTasks(io_); }

  // Holds once `text` has been logged at least `times` times.
  std::function<bool()> Logged(std::string text, std::size_t times = 1) const {
    return [this, text = std::move(text), times] { return Count(text) >= times; };
  }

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

using async::Eventually;

}  // namespace sb::execution
