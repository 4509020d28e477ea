/*
 * Checks the keep-alive settings by reading them back from the kernel with getsockopt, first on a
 * socket passed straight to SetKeepAlive, then on one the running server accepted. The server's
 * end is not handed to the test, so it is found by going through this process's handles for the
 * one whose peer is the client. Both paths compare against the same expected values.
 */
#include "lib/infrastructure/ipc/tcp/keep_alive.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "lib/infrastructure/ipc/tcp/tcp_testing.h"

namespace sb::ipc::tcp {
namespace {

using asio::awaitable;
using asio::ip::tcp;

struct KeepAlive {
  // -1 marks a value that was not read, so a failed getsockopt cannot pass for a real setting.
  int enabled = -1;
  int idleSeconds = -1;
  int intervalSeconds = -1;
  int probes = -1;

  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
  friend std::ostream& operator<<(std::ostream& os, const KeepAlive& k) {
    return os << "{" << k.enabled << ", " << k.idleSeconds << ", " << k.intervalSeconds << ", "
              << k.probes << "}";
  }
};

constexpr KeepAlive kExpected{1, 300, 30, 9};

#ifdef _WIN32
using Native = SOCKET;
// Windows 10 and later; MinGW's headers do not name them. Socket handles are
// multiples of 4.
constexpr int kKeepIdle = 3;
constexpr int kKeepCount = 16;
constexpr int kKeepInterval = 17;
// The scan tries 65536 / 4 = 16384 handles here, and every number below 65536 where the step is 1.
constexpr Native kHandleStep = 4;
using OptionSize = int;
std::string lastSocketError() { return std::to_string(WSAGetLastError()); }
bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}
#else
using Native = int;
constexpr int kKeepIdle = TCP_KEEPIDLE;
constexpr int kKeepCount = TCP_KEEPCNT;
constexpr int kKeepInterval = TCP_KEEPINTVL;
constexpr Native kHandleStep = 1;
using OptionSize = socklen_t;
std::string lastSocketError() { return std::strerror(errno); }
bool RunningUnderWine() { return false; }
#endif
constexpr const char* kWineHasNoKeepAliveOptions =
    "Wine refuses TCP_KEEPIDLE, TCP_KEEPINTVL and TCP_KEEPCNT (WSAENOPROTOOPT)";
constexpr Native kNone = static_cast<Native>(-1);

int option(Native socket, int level, int name) {
  int value = -1;
  OptionSize size = sizeof(value);
  EXPECT_EQ(getsockopt(socket, level, name, reinterpret_cast<char*>(&value), &size), 0)
      << lastSocketError();
  return value;
}

KeepAlive readKeepAlive(Native socket) {
  return {option(socket, SOL_SOCKET, SO_KEEPALIVE), option(socket, IPPROTO_TCP, kKeepIdle),
          option(socket, IPPROTO_TCP, kKeepInterval), option(socket, IPPROTO_TCP, kKeepCount)};
}

// This process's socket whose peer is `peer`, or kNone.
Native socketWithPeer(const tcp::endpoint& peer) {
  for (Native socket = 0; socket < 65536; socket += kHandleStep) {
    tcp::endpoint endpoint;
    // getpeername takes the room there is and gives back the length used: the capacity fits IPv4
    // and IPv6 alike, and the resize below then sets the real length before the comparison.
    OptionSize size = static_cast<OptionSize>(endpoint.capacity());
    // Handles that are closed, not sockets or not connected fail here and are passed over.
    if (getpeername(socket, endpoint.data(), &size) != 0) continue;
    endpoint.resize(static_cast<std::size_t>(size));
    if (endpoint == peer) return socket;
  }
  return kNone;
}

TEST(KeepAliveTest, SetsTheFixedProbing) {
  if (RunningUnderWine()) GTEST_SKIP() << kWineHasNoKeepAliveOptions;
  asio::io_context io;
  SocketPair sockets = ConnectLoopback(io);
  // Off beforehand, so what is read afterwards comes from the call. The timings are not compared
  // here, as their defaults are the system's.
  EXPECT_EQ(readKeepAlive(sockets.server.native_handle()).enabled, 0);
  EXPECT_FALSE(SetKeepAlive(sockets.server));
  EXPECT_EQ(readKeepAlive(sockets.server.native_handle()), kExpected);
}

TEST(KeepAliveTest, ClosedSocketIsAnError) {
  asio::io_context io;
  tcp::socket socket(io);
  // A socket never opened has no valid handle, so the first option already fails.
  EXPECT_TRUE(SetKeepAlive(socket));
}

using ServerKeepAliveTest = ServerTest;

TEST_F(ServerKeepAliveTest, EverySocketTheServerAcceptsHasIt) {
  if (RunningUnderWine()) GTEST_SKIP() << kWineHasNoKeepAliveOptions;
  Run([&]() -> awaitable<void> {
    auto client = co_await StartAndConnect(Loopback(port_));
    co_await client->ReadLine();  // the server has set the socket up
    // The client's local endpoint is the accepted socket's peer; the client's own socket has the
    // server as peer and does not match.
    const Native accepted = socketWithPeer(client->socket().local_endpoint());
    EXPECT_NE(accepted, kNone);
    // A failed EXPECT goes on, so the options are read only from a socket that was found, and the
    // server is still stopped below.
    if (accepted != kNone) {
      EXPECT_EQ(readKeepAlive(accepted), kExpected);
    }
    co_await StopServing();
  }());
}

}  // namespace
}  // namespace sb::ipc::tcp
