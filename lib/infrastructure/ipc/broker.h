#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/errors/error.h"
#include "lib/infrastructure/execution/flow.h"
#include "lib/infrastructure/ipc/codec/codec.h"
#include "lib/infrastructure/ipc/codec/payload.h"
#include "lib/infrastructure/ipc/end_cause.h"
#include "lib/infrastructure/ipc/outgoing_line.h"
#include "lib/infrastructure/logging/logger.h"
#include "lib/infrastructure/memory/memory_budget.h"

namespace sb::ipc {

// The most bytes a client may have posted to it and not yet sent, besides
// the line being written, unless its service sets another bound
// (service::ServiceOptions::most_unsent).
inline constexpr std::size_t kMostUnsent = memory::kDefaultMostUnsent;

// A client as a broker reaches it: where its payloads go, its address and
// name, and the end of its connection. Whichever
// way a payload is sent, the client gets it in the order it was sent. A
// payload that cannot be sent (it cannot be encoded, or its line would be
// longer than a line may be) fails alone, with the error returned: the
// connection goes on.
class Writer {
 public:
  virtual ~Writer() = default;
  // Returns once the connection's write pump has taken the line: a client
  // that reads slowly holds its sender up (a reply to the client's own
  // request waits, as the client does).
  virtual asio::awaitable<Error> SendPayloadToClient(Payload payload) = 0;
  // Never waits: the line joins what the client has yet to be sent. A
  // client that falls more than its service's bound behind (kMostUnsent
  // unless the service sets another) is a slow reader, and its connection
  // ends; nobody else is held up (a fan-out to many).
  virtual Error PostPayloadToClient(Payload payload) = 0;
  // Encodes a payload once for many clients, counted once in the memory
  // budget of this client's service while any client still has it to send.
  virtual codec::Result<std::shared_ptr<const SharedLine>> ShareLine(const Payload& payload) = 0;
  // Posts a shared line as PostPayloadToClient posts a payload.
  virtual void PostLineToClient(std::shared_ptr<const SharedLine> line) = 0;
  // What the broker keeps for this client now, in bytes, counted in the
  // memory budget with what the client sends and is sent: a client whose
  // share grows too large is let go like one that sends too much.
  virtual void CountKept(std::size_t bytes) = 0;
  // Bytes this client has yet to be sent.
  virtual std::size_t Unsent() = 0;
  // The connection's id: no other connection of this process takes it.
  virtual std::uint64_t Id() = 0;
  // The client's address, as its greeting gave it ("127.0.0.1:54321").
  virtual std::string Address() = 0;
  // Its display name: the one its handshake gave, else its broker's.
  virtual std::string Name() = 0;
  // `watcher` is told once when this connection ends, unless it is gone or
  // unwatched by then. False, and nothing watched, once it has ended.
  virtual bool Watch(std::weak_ptr<EndWatcher> watcher) = 0;
  virtual void Unwatch(const EndWatcher* watcher) = 0;
  // Runs `task` for this client, on the service's thread. A task that
  // throws is logged and ends this client's connection, not the process.
  virtual void Spawn(asio::awaitable<void> task) = 0;
};

// The part every per-connection broker embeds: display name, client address,
// writer and logger; it takes the client's handshake and reports unknown commands.
class BrokerImpl {
 public:
  virtual ~BrokerImpl() = default;
  virtual std::string Address() = 0;
  // The logger itself, shared with whoever holds it: a new name reaches them all.
  virtual logging::SharedLogger Logger() = 0;
  virtual std::string Name() = 0;
  virtual asio::awaitable<Error> OnPayloadReceived(Payload payload) = 0;
  virtual void SetName(std::string name) = 0;
  // Null once the connection that wrote for this broker is gone.
  virtual std::shared_ptr<ipc::Writer> Writer() = 0;
  // Told by the connection as it ends, before the broker is stopped.
  virtual void ConnectionEnded(EndCause cause) = 0;
  // Why the connection ended; a broker stopped before its connection ended
  // was stopped with its service.
  virtual EndCause EndedBy() = 0;
};

// A per-connection broker: a flow, a broker base and its own handshake payloads.
class Broker {
 public:
  virtual ~Broker() = default;
  virtual std::string Address() = 0;
  virtual std::vector<Payload> HandshakePayloads() = 0;
  virtual std::shared_ptr<execution::Lifecycle> Lifecycle() = 0;
  virtual logging::SharedLogger Logger() = 0;
  virtual std::string Name() = 0;
  virtual asio::awaitable<Error> OnPayloadReceived(Payload payload) = 0;
  virtual void SetName(std::string name) = 0;
  virtual void Start() = 0;
  virtual asio::awaitable<std::shared_ptr<execution::FlowWait>> Stop() = 0;
  virtual std::shared_ptr<async::ChannelSink<bool>> StopRequest() = 0;
  virtual std::shared_ptr<ipc::Writer> Writer() = 0;
  // As BrokerImpl's: told before the broker is stopped.
  virtual void ConnectionEnded(EndCause cause) = 0;
  virtual EndCause EndedBy() = 0;
};

// Makes one broker per connection from the client's address and the
// connection's writer. The writer is held weakly: the connection owns the broker.
using BrokerFactory =
    std::function<std::shared_ptr<Broker>(const std::string& address, std::weak_ptr<Writer> writer)>;

// Without a logger the base starts from NewLogger(name).
std::shared_ptr<BrokerImpl> NewBrokerImpl(std::optional<logging::Logger> logger, std::string name,
                                          std::string address, std::weak_ptr<Writer> writer);

}  // namespace sb::ipc
