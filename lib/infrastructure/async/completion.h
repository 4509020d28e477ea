#pragma once

#include "lib/infrastructure/asio_internals/resumption.h"

namespace sb::async {

// Holds one waiting coroutine's completion handler without allocating, and
// resumes it through its own executor so a waker never runs it inline.
using Completion = asio_internals::Resumption;

}  // namespace sb::async
