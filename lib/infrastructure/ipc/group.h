#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/codec/payload.h"
#include "lib/infrastructure/ipc/directory.h"
#include "lib/infrastructure/ipc/end_cause.h"

namespace sb::ipc {

// A named set of clients that brokers send to together: a room, a subject.
// A client is a member until it leaves, or until its connection ends; then
// the group's leave callback is told who went and why. A broadcast encodes
// its payload once and posts that one shared line to each member, waiting
// for none of them (a member that falls too far behind is a slow reader).
// Safe from any task; the callback runs outside the group's lock, so it may
// use the group.
class Group {
 public:
  using LeaveCallback = std::function<void(const std::shared_ptr<Client>& member, EndCause cause)>;

  virtual ~Group() = default;
  virtual const std::string& Name() const = 0;
  // False when the client is a member already, or its connection has ended.
  virtual bool Join(const std::shared_ptr<Client>& client) = 0;
  // False when it was not a member. A member that leaves so is not a
  // connection's end: the leave callback is not told.
  virtual bool Leave(Client& client) = 0;
  virtual bool Has(std::uint64_t id) = 0;
  // In the order their connections opened.
  virtual std::vector<std::shared_ptr<Client>> Members() = 0;
  virtual std::size_t Size() = 0;
  // Posts the payload to every member: how many got it, or why nobody did
  // (it cannot be encoded, or its line would take the memory over budget).
  virtual codec::Result<std::size_t> Broadcast(const Payload& payload) = 0;
  // The same to every member but the one with this id (a sender, say).
  virtual codec::Result<std::size_t> BroadcastExcept(const Payload& payload, std::uint64_t except) = 0;
  // Posts a line made with Writer::ShareLine to every member but the one
  // with id `except` (kNoClient: to all); how many got it.
  virtual std::size_t PostLine(std::shared_ptr<const SharedLine> line, std::uint64_t except) = 0;
};

// No connection has this id.
inline constexpr std::uint64_t kNoClient = 0;

std::shared_ptr<Group> NewGroup(std::string name, Group::LeaveCallback onLeave = {});

}  // namespace sb::ipc
