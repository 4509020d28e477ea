#pragma once

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "lib/infrastructure/async/channel_dispatcher.h"
#include "lib/infrastructure/execution/lifecycle.h"
#include "lib/infrastructure/ipc/broker.h"
#include "lib/infrastructure/ipc/directory.h"
#include "lib/infrastructure/logging/logger.h"
#include "lib/infrastructure/memory/client_memory.h"

namespace sb::ipc {

class Hub;

// One accepted client socket with its read and write pumps, tied together
// by a close signal: whichever pump ends first makes the other one end.
class Connection {
 public:
  virtual ~Connection() = default;
  // Publishes the close signal and ends a read that is waiting; any number
  // of times, from any task.
  virtual asio::awaitable<void> Close() = 0;
  virtual std::shared_ptr<async::ChannelSink<bool>> Closed() = 0;
  virtual logging::Logger Logger() = 0;
  virtual asio::awaitable<void> ReadPump() = 0;
  virtual asio::awaitable<void> WritePump() = 0;
  // Once both pumps have ended: stops the client's broker and lets go of the
  // socket and the close signal, so an ended connection holds nothing.
  virtual asio::awaitable<void> Release() = 0;
  // Release without waiting, when there is no memory to wait: the client
  // leaves the directory, the socket and the close signal are let go, and
  // the broker is closed by a task of its own.
  virtual void Abandon() = 0;
};

inline constexpr std::chrono::seconds kWriteDeadline{60};

// What every connection of one server shares, made once: an idle client
// holds one reference to it.
struct ConnectionShared final {
  logging::Logger logger;
  std::shared_ptr<memory::ClientMemory> clientMemory;
  std::shared_ptr<Directory> directory;
  std::chrono::nanoseconds writeDeadline = kWriteDeadline;
};

// `peer` is the address that the accept reported: a peer that has already
// reset the socket has none any more. The client is in the shared directory
// from now until the connection is released.
std::shared_ptr<Connection> NewServerConnection(std::shared_ptr<Hub> hub, asio::ip::tcp::socket conn,
                                                const asio::ip::tcp::endpoint& peer,
                                                const BrokerFactory& handlerFactory,
                                                std::shared_ptr<execution::Lifecycle> lifecycle,
                                                std::shared_ptr<const ConnectionShared> shared);

// The peer's address as the platform prints it: 127.0.0.1:54321 or [::1]:54321.
std::string FormatAddress(const asio::ip::tcp::endpoint& endpoint);

}  // namespace sb::ipc
