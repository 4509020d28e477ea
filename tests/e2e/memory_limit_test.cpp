#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace sb::e2e {
namespace {

constexpr std::string_view kPingLine = "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n";
constexpr std::string_view kPongLine = "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\n";
// Room for a few long lines, far less than the budget would let clients hold.
constexpr std::size_t kLeftAddressSpace = std::size_t{160} << 20;
constexpr int kClients = 16;
constexpr std::size_t kUnfinishedLine = std::size_t{20} << 20;

using MemoryLimitTest = ServiceTest;

// Clients hold long lines until the service's address space runs out: the
// allocations that fail end their connections, logged, and the service
// goes on answering the others and stops in order.
TEST_F(MemoryLimitTest, FailedAllocationEndsItsConnectionNotTheService) {
  if (ServiceIsEmulated()) GTEST_SKIP() << "Windows has no address-space limit to lower";
  if (ServiceIsSanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
  const auto used = service_.AddressSpace();
  ASSERT_TRUE(used.has_value());
  ASSERT_EQ(service_.LimitAddressSpace(*used + kLeftAddressSpace), "");
  auto pinging = Connect();
  NextLine(*pinging);

  std::vector<std::unique_ptr<cli::LineClient>> holders;
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i) holders.push_back(Connect());
  for (auto& holder : holders) {
    senders.emplace_back([client = holder.get()] { client->Write(std::string(kUnfinishedLine, 'A'), kBound); });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_TRUE(WaitForLog({"ERROR", "Read pump failed, closing connection", {Field("error", "std::bad_alloc")}}));

  ASSERT_FALSE(pinging->Write(kPingLine, kBound));
  EXPECT_EQ(NextLine(*pinging), kPongLine);
  EXPECT_TRUE(service_.IsRunning());
}

}  // namespace
}  // namespace sb::e2e
