#include "lib/infrastructure/logging/json_field.h"

#include <nlohmann/json.hpp>

namespace sb::logging {

std::string CompactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sb::logging
