/*
 * Lifts the soft descriptor limit to the hard one; a failure leaves the limit as it was.
 */
#include "lib/infrastructure/execution/open_file_limit.h"

#include <sys/resource.h>

namespace sb::execution {

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace sb::execution
