#pragma once

namespace sb::execution {

// Raises the process's open-file limit to its hard limit, so the service can
// hold as many clients as the system lets it.
void RaiseOpenFileLimit();

}  // namespace sb::execution
