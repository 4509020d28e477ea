#include "lib/infrastructure/ipc/readable_socket.h"

namespace sb::ipc {

void ReadableSocket::Cancel() {
  std::error_code ignored;
  cancel(ignored);
}

// A closed socket has no read under way, and its last read's cancellation
// names a place in the reactor that may serve another socket by now.
void ReadableSocket::CancelRead() {
  if (is_open()) read_cancel_->emit(asio::cancellation_type::terminal);
}

void ReadableSocket::Close() {
  std::error_code ignored;
  close(ignored);
}

}  // namespace sb::ipc
