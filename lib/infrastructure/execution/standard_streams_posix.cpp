#include "lib/infrastructure/execution/standard_streams.h"

#include <fcntl.h>

#include <cerrno>

namespace sb::execution {

// In order: a descriptor opened takes the lowest free number, the one closed.
void KeepStandardStreamsOpen() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace sb::execution
