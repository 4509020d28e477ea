#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace sb::e2e {
namespace {

constexpr std::string_view kPingLine = "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n";
constexpr std::string_view kPongLine = "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\n";
// Far less than the budget would let clients hold: their lines, each under
// a megabyte and so in the heap, use it up to the last page.
constexpr std::size_t kLeftAddressSpace = std::size_t{128} << 20;
constexpr int kClients = 200;
constexpr std::size_t kUnfinishedLine = std::size_t{900} << 10;

using MemoryLimitTest = ServiceTest;

// Clients hold long lines until the service's address space runs out: the
// allocations that fail end their connections, logged, and the service
// goes on answering the others, greets a client that comes once they have
// gone, and stops in order.
TEST_F(MemoryLimitTest, FailedAllocationEndsItsConnectionNotTheService) {
  if (ServiceIsEmulated()) GTEST_SKIP() << "Windows has no address-space limit to lower";
  if (ServiceIsSanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
  const auto used = service_.AddressSpace();
  ASSERT_TRUE(used.has_value());
  ASSERT_EQ(service_.LimitAddressSpace(*used + kLeftAddressSpace), "");
  auto pinging = Connect();
  NextLine(*pinging);

  std::vector<std::unique_ptr<LineClient>> holders;
  for (int i = 0; i < kClients; ++i) holders.push_back(Connect());
  const std::string unfinished(kUnfinishedLine, 'A');
  for (auto& holder : holders) holder->Write(unfinished, kBound);
  // Where the line could not grow decides which of the two is logged.
  const LogEvent failed{"ERROR", "Read pump failed, closing connection", {Field("error", "std::bad_alloc")}};
  const LogEvent notRead{"WARN", "Error reading message", {Field("error", "Cannot allocate memory")}};
  EXPECT_TRUE(service_.WaitForLog(
      [&](const std::vector<std::string>& lines) {
        return CountMatching(lines, failed) + CountMatching(lines, notRead) > 0;
      },
      kBound));
  holders.clear();

  ASSERT_FALSE(pinging->Write(kPingLine, kBound));
  EXPECT_EQ(NextLine(*pinging), kPongLine);
  // The memory the holders took is back: a new client is greeted.
  auto late = Connect();
  EXPECT_NE(NextLine(*late), "");
  EXPECT_TRUE(service_.IsRunning());
}

}  // namespace
}  // namespace sb::e2e
