#include "lib/infrastructure/ipc/protocol.h"

namespace sb::ipc {

Payload PongPayload() { return Payload{CommandPing, Data{{"pong", true}}}; }

bool IsPong(const Payload& payload) {
  if (payload.command != CommandPing || !payload.data) return false;
  const std::optional<ValueView> pong = payload.data->Find("pong");
  return pong && pong->Bool() == true;
}

}  // namespace sb::ipc
