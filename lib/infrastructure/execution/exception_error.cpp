/*
 * Rethrows the held exception, as its type shows only in a catch clause; the pointer must not be
 * null.
 */
#include "lib/infrastructure/execution/exception_error.h"

namespace sb::execution {

Error ErrorFromException(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& thrown) {
    return Error(thrown.what());
  } catch (...) {
    return Error("unknown exception");
  }
}

}  // namespace sb::execution
