#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "lib/client/client_error.h"
#include "lib/infrastructure/ipc/codec/payload.h"

// A client of a Switchboard service, for programs that run an io_context:
//
//   auto [client, error] = co_await sb::client::Connect(io, "localhost", 23092, "my-app");
//   auto [reply, call_error] = co_await client.Call(2000, sb::ipc::Data{{"subject", "news"}});
//
// A client and every operation on it belong to the executor it was connected
// on; operations are not cancelled from outside, they take a timeout instead.
namespace sb::client {

using Duration = std::chrono::steady_clock::duration;
inline constexpr Duration kNoTimeout = Duration::max();

struct ConnectOptions final {
  // Resolving excepted: it cannot be stopped once asked.
  Duration connect_timeout = std::chrono::seconds(10);
  // Past this many bytes not yet written, Send waits.
  std::size_t unsent_bytes = std::size_t{1} << 20;
  // Past either bound of unread messages the client stops reading the
  // socket until some are received.
  std::size_t unread_messages = 1024;
  std::size_t unread_bytes = std::size_t{16} << 20;
};

// The service's greeting: its name and the client's address as it saw it.
struct Greeting final {
  std::string name;
  std::string address;
  ipc::Payload payload;
};

namespace internal {
class ClientState;
}  // namespace internal

class Client final {
 public:
  using MessageHandler = std::function<void(ipc::Payload message)>;

  // A client that is not connected: every operation fails as closed.
  Client() = default;
  Client(Client&&) noexcept = default;
  Client& operator=(Client&& other) noexcept;
  ~Client();

  const Greeting& greeting() const;

  // Queues one line. Waits only while the unsent bytes are past their bound.
  asio::awaitable<ClientError> Send(ipc::Command command, std::optional<ipc::Data> data = std::nullopt);

  // The round trip of one ping. When it returns, every reply that the
  // service sent for what came before the ping has been received.
  asio::awaitable<Result<Duration>> Ping(Duration timeout = kNoTimeout);

  // Sends `data` with a fresh integer `id` and returns the first line whose
  // data carries that `id`. A reply with an `error` field fails as kService.
  asio::awaitable<Result<ipc::Payload>> Call(ipc::Command command, std::optional<ipc::Data> data,
                                             Duration timeout = kNoTimeout);

  // The next message (a line that is neither a pong nor a call's reply), in
  // the order the service sent them. One receiver at a time. Messages that
  // came before the connection ended are still given out, then its error.
  asio::awaitable<Result<ipc::Payload>> Receive(Duration timeout = kNoTimeout);

  // From now on every message goes to `handler` as it is read, those
  // already waiting first; Receive then waits for nothing.
  void OnMessage(MessageHandler handler);

  // Ends the connection: what could not be written at once is dropped, and
  // every pending operation fails as kClosed.
  void Close();

 private:
  friend asio::awaitable<Result<Client>> Connect(asio::any_io_executor executor, std::string host,
                                                 std::uint16_t port, std::string name, ConnectOptions options);
  explicit Client(std::shared_ptr<internal::ClientState> state) : state_(std::move(state)) {}

  std::shared_ptr<internal::ClientState> state_;
};

// Opens TCP with TCP_NODELAY, reads the greeting and, when `name` is not
// empty, sends the handshake that gives the client that name.
asio::awaitable<Result<Client>> Connect(asio::any_io_executor executor, std::string host, std::uint16_t port,
                                        std::string name = {}, ConnectOptions options = {});
asio::awaitable<Result<Client>> Connect(asio::io_context& io, std::string host, std::uint16_t port,
                                        std::string name = {}, ConnectOptions options = {});

}  // namespace sb::client
