#pragma once

#include <memory>

#include "lib/infrastructure/execution/flow.h"

namespace sb::execution {

// The flow that turns the process's interrupt into an exit code on its
// lifecycle. Interrupt keeps its default handling while the flow is not running.
class SignalHandler : public Flow {};

std::shared_ptr<SignalHandler> NewSignalHandler(std::shared_ptr<execution::Lifecycle> lifecycle);

}  // namespace sb::execution
