#include "lib/infrastructure/execution/standard_streams.h"

namespace sb::execution {

// Sockets are handles of their own on Windows: none takes a standard stream's place.
void KeepStandardStreamsOpen() {}

}  // namespace sb::execution
