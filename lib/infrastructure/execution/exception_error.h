#pragma once

#include <exception>

#include "lib/infrastructure/errors/error.h"

namespace sb::execution {

// An exception as an error value: its what() text, or "unknown exception".
Error ErrorFromException(const std::exception_ptr& exception);

}  // namespace sb::execution
