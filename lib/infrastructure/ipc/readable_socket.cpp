#include "lib/infrastructure/ipc/readable_socket.h"

namespace sb::ipc {

void ReadableSocket::Cancel() {
  std::error_code ignored;
  cancel(ignored);
}

void ReadableSocket::Close() {
  std::error_code ignored;
  close(ignored);
}

}  // namespace sb::ipc
