#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "lib/client/client.h"
#include "lib/client/line_splitter.h"
#include "lib/client/socket_reader.h"
#include "lib/client/wakeup.h"
#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::client::internal {

// One operation that waits for a line: it lives in the waiting coroutine's
// frame, and the read task fills it in.
struct Waiter final {
  explicit Waiter(const asio::any_io_executor& executor) : wakeup(executor) {}
  Wakeup wakeup;
  bool done = false;
  ClientError error;
  ipc::Payload line;
};

// A connection after its greeting: a read task that sorts the lines into
// pongs, calls' replies and messages, and a write task that exists only
// while some bytes could not be written at once. Everything runs on one
// executor, so nothing here needs a lock.
class ClientState final : public std::enable_shared_from_this<ClientState> {
 public:
  ClientState(const asio::any_io_executor& executor, const ConnectOptions& options);

  asio::ip::tcp::socket& Socket() { return socket_; }
  LineSplitter& Splitter() { return splitter_; }
  Greeting& TheGreeting() { return greeting_; }
  const ClientError& Ended() const { return ended_; }

  // Starts the read task once the greeting is taken.
  void Start();
  asio::awaitable<ClientError> WriteLine(std::string line);
  asio::awaitable<Result<Duration>> Ping(Duration timeout);
  asio::awaitable<Result<ipc::Payload>> Call(ipc::Command command, std::optional<ipc::Data> data, Duration timeout);
  asio::awaitable<Result<ipc::Payload>> Receive(Duration timeout);
  void OnMessage(Client::MessageHandler handler);
  // Fails every pending operation with `why` and closes the socket; the first reason stays.
  void End(ClientError why);

 private:
  asio::awaitable<void> ReadLoop();
  asio::awaitable<void> WriteLoop();
  ClientError DeliverLines();
  void Dispatch(ipc::Payload line, std::size_t bytes);
  // Completes the oldest ping that waits.
  void PongReceived(ipc::Payload line);
  void Complete(Waiter* waiter, ipc::Payload line);
  bool MessagesFull() const;
  std::size_t Unsent() const { return outbox_.size() + in_flight_.size(); }
  asio::awaitable<void> AwaitDone(Waiter& waiter, Duration timeout);

  asio::any_io_executor executor_;
  ConnectOptions options_;
  asio::ip::tcp::socket socket_;
  LineSplitter splitter_;
  SocketReader reader_;
  const ipc::Codec codec_;
  Greeting greeting_;
  ClientError ended_;

  std::string outbox_;     // behind the bytes being written
  std::string in_flight_;  // being written by the write task
  bool writing_ = false;
  Wakeup room_;  // senders wait here for the unsent bytes to fall

  // A ping that gave up leaves a null behind: its pong is still to come.
  std::deque<Waiter*> pings_;
  std::unordered_map<std::int64_t, Waiter*> calls_;
  std::int64_t next_id_ = 1;

  struct Message final {
    ipc::Payload payload;
    std::size_t bytes;  // of its line
  };
  std::deque<Message> messages_;
  std::size_t message_bytes_ = 0;
  Client::MessageHandler handler_;
  Wakeup message_ready_;  // the receiver waits here
  Wakeup message_room_;   // the read task waits here while the messages are full
};

}  // namespace sb::client::internal
