#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::cli {

// The data of a payload from JSON text: an object gives a map, null gives
// absent data, anything else is an error. Every JSON integer becomes an
// int64, so the value's type does not depend on its size.
ipc::codec::Result<std::optional<ipc::Data>> DataFromJson(std::string_view text);

// {"command": N, "data": {...} or null}.
nlohmann::json PayloadToJson(const ipc::Payload& payload);

}  // namespace sb::cli
