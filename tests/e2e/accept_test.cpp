#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace sb::e2e {
namespace {

using AcceptTest = ServiceTest;

// Few enough that the clients below use them all up.
constexpr std::uint64_t kOpenFiles = 32;
constexpr int kClients = 48;

TEST_F(AcceptTest, ServiceOutOfDescriptorsGreetsAgainOnceClientsLeave) {
#if defined(__SANITIZE_ADDRESS__)
  // That build's undefined-behaviour checks open a pipe to probe memory, so
  // they fail spuriously in a process that is out of descriptors.
  GTEST_SKIP() << "the sanitizers' own probes need descriptors";
#endif
  if (ServiceIsEmulated()) GTEST_SKIP() << "Windows has no limit on open sockets to lower";
  ASSERT_EQ(service_.LimitOpenFiles(kOpenFiles), "");
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Connect());
  const LogEvent paused{
      "WARN", "Accepting connections paused", {Field("error", "Too many open files"), "module=tcp_server"}};
  ASSERT_TRUE(WaitForLog(paused));
  // The shortage lasts over several pauses, and is told once.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(CountMatching(service_.LogLines(), paused), 1u);

  clients.clear();
  auto client = Connect();
  EXPECT_EQ(Decode(NextLine(*client)).command, ipc::CommandHandshake);
  EXPECT_TRUE(WaitForLog({"INFO", "Accepting connections again", {"module=tcp_server"}}));
  EXPECT_TRUE(service_.IsRunning());
}

}  // namespace
}  // namespace sb::e2e
