#pragma once

#include <cstdint>
#include <memory>

#include "lib/infrastructure/execution/flow.h"

namespace sb::service {

// The service's flow: keeps the "comm" batch (hub and TCP server) running
// under the retry strategy until it is asked to stop.
class Service : public execution::Flow {};

std::shared_ptr<Service> NewService(std::uint64_t port, std::shared_ptr<execution::Lifecycle> lifecycle);

}  // namespace sb::service
