#include "lib/infrastructure/execution/open_file_limit.h"

namespace sb::execution {

// Windows has no per-process limit on sockets to raise.
void RaiseOpenFileLimit() {}

}  // namespace sb::execution
