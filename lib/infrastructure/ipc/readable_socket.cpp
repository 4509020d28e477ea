#include "lib/infrastructure/ipc/readable_socket.h"

namespace sb::ipc {

void ReadableSocket::Cancel() {
  std::error_code ignored;
  cancel(ignored);
}

void ReadableSocket::CancelRead() {
  if (is_open()) read_cancel_.emit(asio::cancellation_type::terminal);
}

// The last read's cancellation goes with the socket: it names the socket's
// place in the reactor.
void ReadableSocket::Close() {
  read_cancel_.slot().clear();
  std::error_code ignored;
  close(ignored);
}

}  // namespace sb::ipc
