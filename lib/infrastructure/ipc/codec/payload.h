#pragma once

#include <cstdint>
#include <optional>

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
using ValueKind = codec::ValueKind;
using Value = codec::Value;
using List = codec::List;
using Field = codec::Field;

// One IPC message. An absent Data differs on the wire from an empty map.
struct Payload final {
  Command command = CommandHandshake;
  std::optional<Data> data = std::nullopt;

  friend bool operator==(const Payload&, const Payload&) = default;
};

}  // namespace sb::ipc
