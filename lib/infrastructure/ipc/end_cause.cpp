/*
 * Maps each cause to a string literal, so the view returned stays valid for the whole run and
 * costs no allocation.
 */
#include "lib/infrastructure/ipc/end_cause.h"

namespace sb::ipc {

std::string_view Describe(EndCause cause) {
  switch (cause) {
    case EndCause::kClosedByClient:
      return "closed by the client";
    case EndCause::kReset:
      return "reset";
    case EndCause::kTimedOut:
      return "timed out";
    case EndCause::kBadLine:
      return "bad line";
    case EndCause::kLineTooLong:
      return "line too long";
    case EndCause::kBrokerFailed:
      return "broker failed";
    case EndCause::kSlowReader:
      return "slow reader";
    case EndCause::kOverBudget:
      return "over the memory budget";
    case EndCause::kWriteDeadline:
      return "write deadline passed";
    case EndCause::kWriteFailed:
      return "write failed";
    case EndCause::kTaskFailed:
      return "task failed";
    case EndCause::kOutOfMemory:
      return "out of memory";
    case EndCause::kServiceStopping:
      return "service stopping";
  }
  // Only a value outside the enumerators gets here, such as one made by a cast. Without a default
  // label, compilers that check enum switches can point out a new cause left without words.
  return "unknown";
}

}  // namespace sb::ipc
