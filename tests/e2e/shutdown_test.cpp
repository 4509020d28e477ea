/*
 * Checks how the service ends on an interrupt, once with clients connected and once while it
 * cannot listen. The first test follows the shutdown from the clients' side and then through the
 * order of the log lines. The second runs its own ServiceProcess without the fixture, because
 * SetUp would wait for a connection to succeed.
 */
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace sb::e2e {
namespace {

using ShutdownTest = ServiceTest;

TEST_F(ShutdownTest, InterruptClosesClientsAndStopsEverythingInOrder) {
  auto first = Connect();
  auto second = Connect();
  // The greetings are taken first, so that the reads after the interrupt can meet the end of the
  // stream.
  NextLine(*first);
  NextLine(*second);

  service_.Interrupt();

  EXPECT_TRUE(first->ReadLine(kBound).error.IsEndOfStream());
  EXPECT_TRUE(second->ReadLine(kBound).error.IsEndOfStream());
  ExpectOrderlyExit(service_);
  const std::vector<LogEvent> in_order = {
      {"INFO", "Received signal, triggering shutdown", {"signal=interrupt", "exitCode=2"}},
      {"INFO", "Received exit", {"module=app"}},
      {"INFO", "Stopping socket server", {"module=tcp_server"}},
      {"DEBUG", "Stopping hub", {Field("module", "IPC hub")}},
      {"DEBUG", "Hub stopped", {Field("module", "IPC hub")}},
      {"DEBUG", "Disabling process signal handler", {Field("module", "process signal handler")}},
      {"DEBUG", "Flows stopped", {"module=app"}},
  };
  // Read only after the process has ended, when the log is complete.
  const auto lines = service_.LogLines();
  std::size_t from = 0;
  for (const auto& event : in_order) {
    const auto found = FindFrom(lines, from, event);
    ASSERT_TRUE(found.has_value()) << "no \"" << event.message << "\" after line " << from;
    // A match at index 12 makes the next search start at 13: the events must come in this order,
    // with other lines allowed between them.
    from = *found + 1;
  }
}

TEST(PortInUseTest, ListenIsRetriedUntilAnInterruptEndsTheService) {
  asio::io_context io;
  // Holds the port for the whole test, so each attempt of the service to listen on it fails.
  asio::ip::tcp::acceptor occupant(io,
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  ServiceProcess service;
  ASSERT_EQ(service.Start(occupant.local_endpoint().port()), "");

  const LogEvent listen_failed{"ERROR", "Error listening on server", {"module=tcp_server"}};
  const LogEvent batch_failed{"ERROR", "Received error", {"component=comm", "module=service"}};
  EXPECT_TRUE(service.WaitForLog(
      [&](const auto& lines) {
        // Two failures to listen are needed to show a retry; one would only show the first
        // attempt.
        return CountMatching(lines, listen_failed) >= 2 && CountMatching(lines, batch_failed) >= 1;
      },
      kBound));
  EXPECT_TRUE(service.IsRunning());

  service.Interrupt();
  ExpectOrderlyExit(service);
}

}  // namespace
}  // namespace sb::e2e
