#include "lib/infrastructure/ipc/payload_json.h"

#include <type_traits>

namespace sb::ipc {
namespace {

nlohmann::json mapToJson(const Data& data) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : data) object[key] = ValueToJson(value);
  return object;
}

}  // namespace

nlohmann::json ValueToJson(const Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Data>) {
          return mapToJson(v);
        } else if constexpr (std::is_same_v<T, List>) {
          nlohmann::json array = nlohmann::json::array();
          for (const auto& item : v) array.push_back(ValueToJson(item));
          return array;
        } else if constexpr (std::is_same_v<T, RawValue>) {
          return {{"bsonType", v.bson_type}, {"size", v.bytes.size()}};
        } else {
          return v;
        }
      },
      static_cast<const Value::variant&>(value));
}

nlohmann::json DataToJson(const std::optional<Data>& data) {
  return data ? mapToJson(*data) : nlohmann::json(nullptr);
}

}  // namespace sb::ipc
