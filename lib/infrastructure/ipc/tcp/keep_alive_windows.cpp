/*
 * Sets keep-alive and its timings through Winsock, one socket option at a time, and reports the
 * first refusal as an Error with the system's text.
 */
#include "lib/infrastructure/ipc/tcp/keep_alive.h"

#include <winsock2.h>

#include <asio/error_code.hpp>

namespace sb::ipc::tcp {
namespace {

constexpr DWORD kIdleSeconds = 300;
constexpr DWORD kIntervalSeconds = 30;
constexpr DWORD kProbes = 9;

// Per-socket options of Windows 10 and later; MinGW's headers do not name them.
constexpr int kTcpKeepIdle = 3;
constexpr int kTcpKeepCount = 16;
constexpr int kTcpKeepInterval = 17;

// Winsock takes the value as a char pointer, hence the cast; each option here is a four-byte
// DWORD.
bool set(SOCKET socket, int level, int option, DWORD value) {
  return setsockopt(socket, level, option, reinterpret_cast<const char*>(&value), sizeof(value)) == 0;
}

}  // namespace

Error SetKeepAlive(asio::ip::tcp::socket& socket) {
  const SOCKET native = socket.native_handle();
  if (set(native, SOL_SOCKET, SO_KEEPALIVE, TRUE) && set(native, IPPROTO_TCP, kTcpKeepIdle, kIdleSeconds) &&
      set(native, IPPROTO_TCP, kTcpKeepInterval, kIntervalSeconds) &&
      set(native, IPPROTO_TCP, kTcpKeepCount, kProbes)) {
    return Error();
  }
  // Winsock keeps its error apart from errno; it is read before another socket call can replace
  // it.
  return Error(asio::error_code(WSAGetLastError(), asio::system_category()).message());
}

}  // namespace sb::ipc::tcp
