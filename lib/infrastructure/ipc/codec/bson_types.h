#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sb::ipc::codec {

// How deep a payload's data may nest: the data map is level 1, and each map
// or list inside a value one level more. Deeper data is refused: checking,
// comparing and rendering a value recurse once per level, and a crafted line
// could otherwise exhaust the stack.
inline constexpr int kMaxNesting = 100;

// The BSON element types, as the first byte of an element gives them.
enum class BsonType : std::uint8_t {
  kDouble = 0x01,
  kText = 0x02,
  kMap = 0x03,
  kList = 0x04,
  kBinary = 0x05,
  kUndefined = 0x06,
  kObjectId = 0x07,
  kBool = 0x08,
  kDateTime = 0x09,
  kNull = 0x0A,
  kRegex = 0x0B,
  kDbPointer = 0x0C,
  kCode = 0x0D,
  kSymbol = 0x0E,
  kCodeWithScope = 0x0F,
  kInt32 = 0x10,
  kTimestamp = 0x11,
  kInt64 = 0x12,
  kDecimal128 = 0x13,
  kMaxKey = 0x7F,
  kMinKey = 0xFF,
};

// The switches below name every type, so the compiler points at them when
// a type is added. A byte that is no type gives nothing.

// The name that errors give a type.
constexpr std::string_view BsonTypeName(BsonType type) {
  switch (type) {
    case BsonType::kDouble:
      return "double";
    case BsonType::kText:
      return "string";
    case BsonType::kMap:
      return "document";
    case BsonType::kList:
      return "array";
    case BsonType::kBinary:
      return "binary";
    case BsonType::kUndefined:
      return "undefined";
    case BsonType::kObjectId:
      return "objectId";
    case BsonType::kBool:
      return "boolean";
    case BsonType::kDateTime:
      return "date-time";
    case BsonType::kNull:
      return "null";
    case BsonType::kRegex:
      return "regex";
    case BsonType::kDbPointer:
      return "dbPointer";
    case BsonType::kCode:
      return "javascript";
    case BsonType::kSymbol:
      return "symbol";
    case BsonType::kCodeWithScope:
      return "javascript with scope";
    case BsonType::kInt32:
      return "int32";
    case BsonType::kTimestamp:
      return "timestamp";
    case BsonType::kInt64:
      return "int64";
    case BsonType::kDecimal128:
      return "decimal128";
    case BsonType::kMaxKey:
      return "maxKey";
    case BsonType::kMinKey:
      return "minKey";
  }
  return {};
}

// The size of a value whose type fixes it; nothing for a type whose values
// carry their own length or terminators.
constexpr std::optional<std::uint32_t> FixedValueSize(BsonType type) {
  switch (type) {
    case BsonType::kUndefined:
    case BsonType::kNull:
    case BsonType::kMaxKey:
    case BsonType::kMinKey:
      return 0;
    case BsonType::kBool:
      return 1;
    case BsonType::kInt32:
      return 4;
    case BsonType::kDouble:
    case BsonType::kDateTime:
    case BsonType::kTimestamp:
    case BsonType::kInt64:
      return 8;
    case BsonType::kObjectId:
      return 12;
    case BsonType::kDecimal128:
      return 16;
    case BsonType::kText:
    case BsonType::kMap:
    case BsonType::kList:
    case BsonType::kBinary:
    case BsonType::kRegex:
    case BsonType::kDbPointer:
    case BsonType::kCode:
    case BsonType::kSymbol:
    case BsonType::kCodeWithScope:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace sb::ipc::codec
