#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/infrastructure/ipc/codec/payload.h"

namespace hub {

// Every request in the hub's block gets one reply: the request's command with
// data {ok: true, ...} or {error: "text"}, carrying the request's `id` (text or
// an integer) when it sent one, so that a client can match replies to requests.

// The text under `key`, if the request sent text there.
std::optional<std::string> TextField(const sb::ipc::Payload& request, std::string_view key);

// False when the request has an `id` that is neither text nor an integer.
bool IdEchoable(const sb::ipc::Payload& request);

sb::ipc::Payload Ok(const sb::ipc::Payload& request, std::vector<sb::ipc::Field> fields = {});
sb::ipc::Payload Failure(const sb::ipc::Payload& request, std::string error);

}  // namespace hub
