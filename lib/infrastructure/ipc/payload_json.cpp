#include "lib/infrastructure/ipc/payload_json.h"

#include <string>

namespace sb::ipc {
namespace {

nlohmann::json mapToJson(const DataView& map) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : map) object[std::string(key)] = ValueToJson(value);
  return object;
}

nlohmann::json listToJson(const DataView& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : list) array.push_back(ValueToJson(item.value));
  return array;
}

}  // namespace

nlohmann::json ValueToJson(const ValueView& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return nullptr;
    case ValueKind::kText:
      return std::string(*value.Text());
    case ValueKind::kBool:
      return *value.Bool();
    case ValueKind::kInt32:
      return *value.Int32();
    case ValueKind::kInt64:
      return *value.Int64();
    case ValueKind::kDouble:
      return *value.Double();
    case ValueKind::kMap:
      return mapToJson(*value.Map());
    case ValueKind::kList:
      return listToJson(*value.List());
    case ValueKind::kOther:
      break;
  }
  return {{"bsonType", value.bson_type()}, {"size", value.bytes().size()}};
}

nlohmann::json DataToJson(const std::optional<Data>& data) {
  return data ? mapToJson(data->View()) : nlohmann::json(nullptr);
}

}  // namespace sb::ipc
