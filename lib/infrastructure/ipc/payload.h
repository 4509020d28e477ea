#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sb::ipc {

using Command = std::uint64_t;

inline constexpr Command CommandHandshake = 0;
inline constexpr Command CommandPing = 512;

// A decoded BSON value of a kind the IPC layer never reads (binary, object
// id, date-time, regular expression, timestamp, decimal128, ...). It keeps
// the element's type byte and value bytes so it re-encodes exactly as it was.
struct RawValue final {
  std::uint8_t bson_type = 0;
  std::string bytes;

  friend bool operator==(const RawValue&, const RawValue&) = default;
};

class Value;

// std::less<> lets callers look entries up with a string_view or a literal.
using Data = std::map<std::string, Value, std::less<>>;
using List = std::vector<Value>;

// One dynamically typed entry of a Data map. std::monostate is the empty
// value (a key present without a value, BSON null).
class Value final : public std::variant<std::monostate, std::string, bool, std::int32_t,
                                        std::int64_t, double, Data, List, RawValue> {
 public:
  using variant::variant;
};

// One IPC message. An absent Data differs on the wire from an empty map.
struct Payload final {
  Command command = CommandHandshake;
  std::optional<Data> data = std::nullopt;

  friend bool operator==(const Payload&, const Payload&) = default;
};

}  // namespace sb::ipc
