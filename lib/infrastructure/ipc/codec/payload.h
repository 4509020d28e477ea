#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "lib/infrastructure/ipc/codec/document.h"

// The IPC message lives beside the codec that encodes it, so the codec needs
// nothing from the IPC layer above it.
namespace sb::ipc {

using Command = std::uint64_t;

inline constexpr Command CommandHandshake = 0;
inline constexpr Command CommandPing = 512;

// A data map is kept as its BSON document and read in place, so a received
// payload costs no more than its bytes, whatever its shape. Maps are built
// from fields: Data{{"pong", true}}.
using Data = codec::Document;
using DataView = codec::DocumentView;
using ValueView = codec::ValueView;
using OwnedValue = codec::OwnedValue;
using ValueKind = codec::ValueKind;
using Value = codec::Value;
using List = codec::List;
using Field = codec::Field;

// One IPC message. An absent Data differs on the wire from an empty map.
// Constructors, not an aggregate, as Field has them: so that Payload{command,
// Data{...}} may stand in a co_await's operand.
struct Payload final {
  Payload() = default;
  explicit Payload(Command command) : command(command) {}
  Payload(Command command, std::optional<Data> data) : command(command), data(std::move(data)) {}

  Command command = CommandHandshake;
  std::optional<Data> data = std::nullopt;

  friend bool operator==(const Payload&, const Payload&) = default;
};

}  // namespace sb::ipc
