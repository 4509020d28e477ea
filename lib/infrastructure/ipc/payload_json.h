#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/infrastructure/ipc/codec/payload.h"

namespace sb::ipc {

// The JSON form of a data map, for logs and tools; absent data is null. Of a
// repeated key the later value shows, as it is the one that counts.
nlohmann::json DataToJson(const std::optional<Data>& data);
nlohmann::json ValueToJson(const ValueView& value);

// The first bytes of logging::CompactJson(DataToJson(data)), as the log
// shows them: the whole text when it has at most `limit` bytes, else a text
// longer than `limit` whose first `limit` bytes are the whole text's. Work
// and memory follow `limit`, not the document, so a huge document costs a
// log line no more than a small one.
std::string CompactJsonPrefix(const std::optional<Data>& data, std::size_t limit);

}  // namespace sb::ipc
