#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::client {

// The request/reply convention of the kit's examples: a request's data
// carries an integer `id`, its reply carries the same `id`, and a reply
// that failed carries an `error` field.

// `data` with `id` added as its last field, so that it wins over an `id`
// the caller put there; absent data becomes {id}.
ipc::Data WithId(const std::optional<ipc::Data>& data, std::int64_t id);

// The integer `id` of a line's data, of either integer width.
std::optional<std::int64_t> IdOf(const ipc::Payload& payload);

// The text of a reply's `error` field, when it has one.
std::optional<std::string> ServiceErrorOf(const ipc::Payload& reply);

}  // namespace sb::client
