#pragma once

#include <vector>

#include "lib/infrastructure/logging/console_writer.h"
#include "lib/infrastructure/logging/logger.h"

namespace sb::logging {

// The context fields every event of the logger carries, in the order they
// were added, repeated keys included; none for a logger that writes nothing.
const std::vector<Field>& ContextFields(const Logger& logger);

}  // namespace sb::logging
