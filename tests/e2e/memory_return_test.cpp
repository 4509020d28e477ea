#include <sys/resource.h>

#include <cstddef>
#include <optional>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace sb::e2e {
namespace {

using asio::ip::tcp;

constexpr std::size_t kClients = 2000;
// What a crowd this size may leave behind for good: a few pages, where one
// page for each client that left is the fault.
constexpr std::size_t kLeftBehind = std::size_t{3} << 20;

using MemoryReturnTest = ServiceTest;

void RaiseOpenFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Clients that connect, take their greeting and leave together: the memory
// they made the service take goes back to the system.
TEST_F(MemoryReturnTest, ACrowdOfIdleClientsGivesItsMemoryBackWhenItLeaves) {
  if (ServiceIsEmulated()) GTEST_SKIP() << "the emulator does not show the service's memory";
  if (ServiceIsSanitized()) GTEST_SKIP() << "the sanitizers keep freed memory for themselves";
  RaiseOpenFileLimit();
  const auto before = service_.ResidentMemory();
  ASSERT_TRUE(before.has_value());

  asio::io_context io;
  const tcp::endpoint service(asio::ip::address_v4::loopback(), port_);
  std::vector<tcp::socket> crowd;
  crowd.reserve(kClients);
  for (std::size_t i = 0; i < kClients; ++i) crowd.emplace_back(io).connect(service);
  for (auto& client : crowd) {
    asio::streambuf greeting;
    asio::read_until(client, greeting, '\n');
  }
  crowd.clear();

  Eventually([&] { return service_.ResidentMemory() <= *before + kLeftBehind; }, kBound);
  const auto now = service_.ResidentMemory();
  ASSERT_TRUE(now.has_value());
  EXPECT_LE(*now, *before + kLeftBehind) << "resident before: " << *before;
}

}  // namespace
}  // namespace sb::e2e
