#include "lib/infrastructure/ipc/payload_json.h"

#include <iterator>
#include <map>
#include <string>

#include "lib/infrastructure/logging/json_field.h"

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

namespace sb::ipc {
namespace {

// Writes compact JSON in the dump's own order (keys ascending, a repeated key
// with its later value) and stops once the text is longer than its limit.
class prefixWriter final {
 public:
  explicit prefixWriter(std::size_t limit) : limit_(limit) {}

  std::string Take() { return std::move(out_); }
  bool Full() const { return out_.size() > limit_; }

  void Value(const ValueView& value) {
    switch (value.kind()) {
      case ValueKind::kText:
        return text(*value.Text());
      case ValueKind::kMap:
        return map(*value.Map());
      case ValueKind::kList:
        return list(*value.List());
      default:
        out_ += logging::CompactJson(ValueToJson(value));
    }
  }

  void Map(const DataView& map) { this->map(map); }

 private:
  // Past its first left()+4 bytes no character of a text can reach the limit,
  // so the cut cannot change the bytes that show.
  void text(std::string_view text) {
    out_ += logging::CompactJson(std::string(text.substr(0, left() + 4)));
  }

  void map(const DataView& map) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : smallestKeys(map)) {
      if (Full()) return;
      if (!first) out_ += ',';
      first = false;
      text(key);
      out_ += ':';
      Value(value);
    }
    out_ += '}';
  }

  void list(const DataView& list) {
    out_ += '[';
    bool first = true;
    for (const auto& item : list) {
      if (Full()) return;
      if (!first) out_ += ',';
      first = false;
      Value(item.value);
    }
    out_ += ']';
  }

  // Each entry takes at least four bytes ("":0), so no more keys than that
  // can show; a larger key is dropped as soon as that many smaller ones are kept.
  std::map<std::string_view, ValueView> smallestKeys(const DataView& map) const {
    const std::size_t most = left() / 4 + 1;
    std::map<std::string_view, ValueView> kept;
    for (const auto& [key, value] : map) {
      if (kept.size() == most && key > kept.rbegin()->first) continue;
      kept.insert_or_assign(key, value);
      if (kept.size() > most) kept.erase(std::prev(kept.end()));
    }
    return kept;
  }

  std::size_t left() const { return Full() ? 0 : limit_ - out_.size(); }

  const std::size_t limit_;
  std::string out_;
};

}  // namespace

std::string CompactJsonPrefix(const std::optional<Data>& data, std::size_t limit) {
  if (!data) return "null";
  prefixWriter writer(limit);
  writer.Map(data->View());
  return writer.Take();
}

}  // namespace sb::ipc
