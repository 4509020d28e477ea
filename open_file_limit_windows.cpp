#include "open_file_limit.h"

namespace sb {

// Windows has no per-process limit on sockets to raise.
void RaiseOpenFileLimit() {}

}  // namespace sb
