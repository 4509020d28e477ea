/*
 * Gives each test a running service on a port the system has just handed out, and the helpers to
 * talk to it. SetUp starts the process and probes with short-lived connections until one succeeds,
 * so a test body can connect at once. The helpers report trouble as test failures and still return
 * a value, which lets a test go on after a failed read. TearDown interrupts the service and checks
 * its exit; a failure by then also prints the end of the log.
 */
#include "tests/e2e/service_fixture.h"

#include <sys/wait.h>

#include <iostream>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::e2e {
namespace {

using asio::ip::tcp;

constexpr std::size_t kLogTailOnFailure = 60;

// The size is compared before the subtraction because it is unsigned: 100 lines print from index
// 40, while 10 lines print from 0.
void PrintLogTail(const ServiceProcess& service) {
  const auto lines = service.LogLines();
  const auto first = lines.size() > kLogTailOnFailure ? lines.size() - kLogTailOnFailure : 0;
  std::cerr << "--- last lines of the service log ---\n";
  for (auto i = first; i < lines.size(); ++i) std::cerr << lines[i] << "\n";
}

}  // namespace

// Port 0 asks the system to choose; the acceptor closes on return, which frees the port for the
// service to bind.
std::uint16_t FreeLoopbackPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// Binding is tried as well as opening, since a system can offer IPv6 sockets and yet have no ::1
// address.
bool Ipv6LoopbackAvailable() {
  asio::io_context io;
  asio::error_code error;
  tcp::acceptor acceptor(io);
  acceptor.open(tcp::v6(), error);
  if (!error) acceptor.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), error);
  return !error;
}

std::string Line(const ipc::Payload& payload) {
  auto [line, error] = ipc::Codec().Encode(payload);
  EXPECT_FALSE(error) << error.Text();
  return line;
}

std::string LoopbackAddress(const LineClient& client) {
  return "127.0.0.1:" + std::to_string(client.LocalEndpoint().port());
}

ipc::Payload Decode(const std::string& line) {
  auto [payload, error] = ipc::Codec().Decode(line);
  EXPECT_FALSE(error) << "line " << line << ": " << error.Text();
  return payload;
}

void ExpectOrderlyExit(ServiceProcess& service) {
  const auto status = service.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "the service still runs";
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

void ServiceTest::SetUp() {
  port_ = FreeLoopbackPort();
  const auto start_error = StartService();
  ASSERT_EQ(start_error, "");
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // The process is checked first in each round, so a service that ends at start-up fails the test
  // at once instead of after kBound.
  for (;;) {
    ASSERT_TRUE(service_.IsRunning()) << "the service ended at start-up";
    LineClient probe;
    if (!probe.Connect("127.0.0.1", port_, std::chrono::seconds(1))) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service never accepted";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Also right for a test that has ended the service itself: Interrupt then does nothing and the
// stored wait status is checked again. The log comes last so that a failed exit check prints it
// too.
void ServiceTest::TearDown() {
  service_.Interrupt();
  ExpectOrderlyExit(service_);
  if (HasFailure()) PrintLogTail(service_);
}

std::unique_ptr<LineClient> ServiceTest::Connect(const std::string& host) {
  auto client = std::make_unique<LineClient>();
  const auto error = client->Connect(host, port_, kBound);
  EXPECT_FALSE(error) << "connecting to " << host << ": " << error.Text();
  return client;
}

std::string ServiceTest::NextLine(LineClient& client) {
  auto [line, error] = client.ReadLine(kBound);
  EXPECT_FALSE(error) << "reading a line: " << error.Text();
  return line;
}

bool ServiceTest::WaitForLog(const LogEvent& event) {
  return service_.WaitForLog([&](const auto& lines) { return CountMatching(lines, event) > 0; },
                             kBound);
}

}  // namespace sb::e2e
