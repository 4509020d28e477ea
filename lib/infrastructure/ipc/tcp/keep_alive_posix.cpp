/*
 * Turns on keep-alive for one socket by its native descriptor and sets the three probe timings,
 * stopping at the first option the kernel refuses.
 */
#include "lib/infrastructure/ipc/tcp/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace sb::ipc::tcp {
namespace {

// A peer that has gone silent is given up after about 300 + 9 * 30 = 570 seconds.
constexpr int kIdleSeconds = 300;
constexpr int kIntervalSeconds = 30;
constexpr int kProbes = 9;

bool set(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof(value)) == 0;
}

}  // namespace

Error SetKeepAlive(asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  if (set(fd, SOL_SOCKET, SO_KEEPALIVE, 1) && set(fd, IPPROTO_TCP, TCP_KEEPIDLE, kIdleSeconds) &&
      set(fd, IPPROTO_TCP, TCP_KEEPINTVL, kIntervalSeconds) && set(fd, IPPROTO_TCP, TCP_KEEPCNT, kProbes)) {
    return Error();
  }
  // `&&` stops at the failed call, so errno is still that call's.
  return Error(std::error_code(errno, std::system_category()).message());
}

}  // namespace sb::ipc::tcp
