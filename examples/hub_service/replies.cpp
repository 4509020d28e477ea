/*
 * Reads fields out of a request and builds the answers to it. Successes and failures end in one
 * shared helper, which copies the request's command and appends its id, so a client can match both
 * kinds in the same way. Nothing is kept between calls.
 */
#include "replies.h"

#include <utility>

namespace hub {
namespace {

using sb::ipc::Field;
using sb::ipc::Payload;
using sb::ipc::Value;

// A request without data is treated as one that lacks the field.
std::optional<sb::ipc::ValueView> find(const Payload& request, std::string_view key) {
  if (!request.data) return std::nullopt;
  return request.data->Find(key);
}

// The request's id as a reply carries it; clients send small integers as int32.
std::optional<Value> id(const Payload& request) {
  const std::optional<sb::ipc::ValueView> value = find(request, "id");
  if (!value) return std::nullopt;
  if (const auto text = value->Text()) return Value(std::string(*text));
  if (const auto number = value->Int32()) return Value(*number);
  if (const auto number = value->Int64()) return Value(*number);
  return std::nullopt;
}

// For a request with id 7, Ok with {delivered: 3} gives {ok: true, delivered: 3, id: 7}. An id of
// another type is left out, so the failure that reports it carries none.
Payload reply(const Payload& request, std::vector<Field> fields) {
  if (std::optional<Value> echoed = id(request)) fields.push_back(Field{"id", std::move(*echoed)});
  return Payload{request.command, sb::ipc::Data(fields)};
}

}  // namespace

std::optional<std::string> TextField(const Payload& request, std::string_view key) {
  const std::optional<sb::ipc::ValueView> value = find(request, key);
  if (!value || !value->Text()) return std::nullopt;
  return std::string(*value->Text());  // a copy: the view dies with the request
}

bool IdEchoable(const Payload& request) { return !find(request, "id") || id(request); }

Payload Ok(const Payload& request, std::vector<Field> fields) {
  fields.insert(fields.begin(), Field{"ok", true});
  return reply(request, std::move(fields));
}

Payload Failure(const Payload& request, std::string error) {
  return reply(request, {Field{"error", std::move(error)}});
}

}  // namespace hub
