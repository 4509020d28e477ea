#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "lib/infrastructure/ipc/payload.h"

namespace sb::ipc {

// The JSON form of a data map, for logs and tools; absent data is null. Of a
// repeated key the later value shows, as it is the one that counts.
nlohmann::json DataToJson(const std::optional<Data>& data);
nlohmann::json ValueToJson(const ValueView& value);

}  // namespace sb::ipc
