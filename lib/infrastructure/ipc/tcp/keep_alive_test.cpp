#include "lib/infrastructure/ipc/tcp/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

#include "lib/infrastructure/ipc/ipc_testing.h"
#include "lib/infrastructure/ipc/tcp/server.h"

namespace sb::ipc::tcp {
namespace {

using asio::awaitable;
using asio::ip::tcp;

struct KeepAlive {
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

int option(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof(value);
  EXPECT_EQ(getsockopt(fd, level, name, &value, &size), 0) << std::strerror(errno);
  return value;
}

KeepAlive readKeepAlive(int fd) {
  return {option(fd, SOL_SOCKET, SO_KEEPALIVE), option(fd, IPPROTO_TCP, TCP_KEEPIDLE),
          option(fd, IPPROTO_TCP, TCP_KEEPINTVL), option(fd, IPPROTO_TCP, TCP_KEEPCNT)};
}

// This process's socket whose peer is `peer`, or -1.
int socketWithPeer(const tcp::endpoint& peer) {
  for (int fd = 0; fd < 65536; ++fd) {
    tcp::endpoint endpoint;
    socklen_t size = static_cast<socklen_t>(endpoint.capacity());
    if (getpeername(fd, endpoint.data(), &size) != 0) continue;
    endpoint.resize(size);
    if (endpoint == peer) return fd;
  }
  return -1;
}

TEST(KeepAliveTest, SetsTheFixedProbing) {
  asio::io_context io;
  SocketPair sockets = ConnectLoopback(io);
  EXPECT_EQ(readKeepAlive(sockets.server.native_handle()).enabled, 0);
  EXPECT_FALSE(SetKeepAlive(sockets.server));
  EXPECT_EQ(readKeepAlive(sockets.server.native_handle()), kExpected);
}

TEST(KeepAliveTest, ClosedSocketIsAnError) {
  asio::io_context io;
  tcp::socket socket(io);
  EXPECT_TRUE(SetKeepAlive(socket));
}

class ServerKeepAliveTest : public IpcTest {};

TEST_F(ServerKeepAliveTest, EverySocketTheServerAcceptsHasIt) {
  const std::uint16_t port = FreePort(io_);
  auto hub = NewHub(lifecycle_);
  auto server = NewServer(hub, FakeBrokerFactory(lifecycle_, record_), "127.0.0.1", port, lifecycle_);
  Run([](std::shared_ptr<Hub> hub, std::shared_ptr<Server> server,
         tcp::endpoint endpoint) -> awaitable<void> {
    hub->Start();
    server->Start();
    auto client = co_await ConnectClient(endpoint);
    co_await client->ReadLine();  // the server has set the socket up
    const int accepted = socketWithPeer(client->socket().local_endpoint());
    EXPECT_NE(accepted, -1);
    if (accepted != -1) {
      EXPECT_EQ(readKeepAlive(accepted), kExpected);
    }
    co_await StopFlow(server);
    co_await StopFlow(hub);
  }(hub, server, {asio::ip::make_address("127.0.0.1"), port}));
}

}  // namespace
}  // namespace sb::ipc::tcp
