/*
 * Translates between JSON text and the data of a payload. For reading, ValueFromJson and
 * DataFromObject call each other to follow nested objects, and DataFromJson on top turns their
 * exceptions into an error result. Writing wraps the command and leaves the data to
 * ipc::DataToJson.
 */
#include "tools/json_payload.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/infrastructure/ipc/payload_json.h"

namespace sb::cli {
namespace {

using Json = nlohmann::json;

// Throws std::out_of_range for what has no Value form; the caller turns it into an error.
ipc::Value ValueFromJson(const Json& json);

ipc::Data DataFromObject(const Json& object) {
  std::vector<ipc::Field> fields;
  for (const auto& [key, value] : object.items()) fields.push_back({key, ValueFromJson(value)});
  return ipc::Data(fields);
}

ipc::Value ValueFromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::string: return json.get<std::string>();
    case Json::value_t::boolean: return json.get<bool>();
    case Json::value_t::number_integer: return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      // The parser stores non-negative integers as unsigned, so 5 comes this way too.
      // 9223372036854775807 passes; one more throws, where a bare cast would turn it negative.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw std::out_of_range("integer " + std::to_string(value) + " does not fit into int64");
      }
      return static_cast<std::int64_t>(value);
    }
    case Json::value_t::number_float: return json.get<double>();
    case Json::value_t::object: return DataFromObject(json);
    case Json::value_t::array: {
      ipc::List list;
      for (const auto& item : json) list.push_back(ValueFromJson(item));
      return list;
    }
    // JSON null ends up here.
    default: return std::monostate();
  }
}

}  // namespace

ipc::codec::Result<std::optional<ipc::Data>> DataFromJson(std::string_view text) {
  try {
    const Json json = Json::parse(text);
    // Failures also carry nullopt, so callers must look at the error to tell them from null.
    if (json.is_null()) return {std::nullopt, {}};
    if (!json.is_object()) return {std::nullopt, Error("data must be a JSON object or null")};
    return {DataFromObject(json), {}};
  } catch (const std::exception& e) {
    // Covers syntax errors and the out_of_range from ValueFromJson alike.
    return {std::nullopt, Error(std::string("bad JSON data: ") + e.what())};
  }
}

Json PayloadToJson(const ipc::Payload& payload) {
  return {{"command", payload.command}, {"data", ipc::DataToJson(payload.data)}};
}

}  // namespace sb::cli
