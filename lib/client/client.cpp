/*
 * Connects to a Switchboard service over TCP and gives the caller a movable handle on the
 * connection. Connect makes the shared ClientState, opens the socket and takes the greeting under
 * one watchdog timer, sends the handshake and only then starts the read task, so nothing else
 * reads the socket or its splitter before that. The handle's asynchronous operations hold a
 * reference of their own to the state while they wait, and without a state they fail as closed.
 * Assigning to a handle or destroying it ends its connection.
 */
#include "lib/client/client.h"

#include <utility>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/client/client_state.h"
#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::client {
namespace {

using asio::ip::tcp;
using internal::ClientState;

ClientError NotConnected() { return {ErrorCode::kClosed, "the client is not connected"}; }

// The service's name and the client's address, both text, in a line of command 0.
std::optional<Greeting> ReadGreeting(ipc::Payload payload) {
  if (payload.command != ipc::CommandHandshake || !payload.data) return std::nullopt;
  const auto name = payload.data->Find("name");
  const auto address = payload.data->Find("address");
  if (!name || !name->Text() || !address || !address->Text()) return std::nullopt;
  // Both texts are copied into strings here, before the payload they were read from is moved on.
  Greeting greeting{std::string(*name->Text()), std::string(*address->Text()), ipc::Payload()};
  greeting.payload = std::move(payload);
  return greeting;
}

asio::awaitable<ClientError> OpenSocket(ClientState& state, const std::string& host, std::uint16_t port) {
  asio::error_code error;
  tcp::resolver resolver(state.Socket().get_executor());
  const auto endpoints =
      co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return ClientError(ErrorCode::kConnect, "cannot resolve " + host + ": " + error.message());
  co_await asio::async_connect(state.Socket(), endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (!error) state.Socket().set_option(tcp::no_delay(true), error);
  // WriteLine calls write_some directly and counts on would_block when the socket's buffer is
  // full; on a blocking socket that call would stall the whole executor. The options come after
  // the connect, which opens the socket.
  if (!error) state.Socket().non_blocking(true, error);
  if (error) co_return ClientError(ErrorCode::kConnect, error.message());
  co_return ClientError();
}

asio::awaitable<ClientError> TakeGreeting(ClientState& state) {
  // The splitter belongs to the state, so bytes that arrive behind the greeting in the same read
  // stay in it for ReadLoop.
  LineSplitter& splitter = state.Splitter();
  std::string_view text;
  for (;;) {
    switch (splitter.Next(text)) {
      case LineSplitter::Status::kTooLong:
        co_return ClientError(ErrorCode::kGreeting, "the first line is longer than any greeting");
      case LineSplitter::Status::kLine: {
        auto [payload, error] = ipc::Codec().Decode(text);
        auto greeting = error ? std::nullopt : ReadGreeting(std::move(payload));
        if (!greeting) co_return ClientError(ErrorCode::kGreeting, "the first line is not a greeting");
        state.TheGreeting() = std::move(*greeting);
        co_return ClientError();
      }
      case LineSplitter::Status::kNeedMore:
        // Leaves the switch, not the loop: the read below brings more bytes and the splitter is
        // asked again.
        break;
    }
    asio::error_code error;
    const std::size_t count = co_await state.Socket().async_read_some(
        ReadSpace(splitter), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return ClientError(ErrorCode::kGreeting, "no greeting: " + error.message());
    splitter.Commit(count);
  }
}

asio::awaitable<ClientError> SendHandshake(ClientState& state, const std::string& name) {
  if (name.empty()) co_return ClientError();
  auto [line, error] = ipc::Codec().Encode(ipc::Payload{ipc::CommandHandshake, ipc::Data{{"name", name}}});
  if (error) co_return ClientError(ErrorCode::kBadPayload, "the name cannot be sent: " + std::string(error.Text()));
  co_return co_await state.WriteLine(std::move(line));
}

// Connecting and the greeting together get the time-out: past it the socket
// is closed, which ends whichever of them is waiting.
asio::awaitable<ClientError> OpenAndGreet(std::shared_ptr<ClientState> state, const std::string& host,
                                          std::uint16_t port, Duration timeout) {
  // Shared, as the watchdog's handler may still run after this frame has gone; it holds the state
  // for the same reason.
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer watchdog(state->Socket().get_executor(), timeout);
  watchdog.async_wait([state, timed_out](const asio::error_code& error) {
    // Cancelling the timer lands here with an error, and the socket must then stay open.
    if (error) return;
    *timed_out = true;
    asio::error_code ignored;
    state->Socket().close(ignored);
  });
  ClientError error = co_await OpenSocket(*state, host, port);
  if (!error) error = co_await TakeGreeting(*state);
  watchdog.cancel();
  // The step that was cut short keeps its code and only the text tells of the time-out: with a
  // limit of 200 ms, a service that accepts and stays silent gives kGreeting and a text that
  // begins "timed out: no greeting".
  if (error && *timed_out) error = ClientError(error.Code(), "timed out: " + error.Text());
  co_return error;
}

}  // namespace

asio::awaitable<Result<Client>> Connect(asio::any_io_executor executor, std::string host, std::uint16_t port,
                                        std::string name, ConnectOptions options) {
  auto state = std::make_shared<ClientState>(executor, options);
  ClientError error = co_await OpenAndGreet(state, host, port, options.connect_timeout);
  if (!error) error = co_await SendHandshake(*state, name);
  if (error) {
    state->End(error);
    co_return Result<Client>{Client(), std::move(error)};
  }
  // ReadLoop takes over the splitter from here. The handshake, written or queued by now, stays
  // ahead of whatever the caller sends.
  state->Start();
  co_return Result<Client>{Client(std::move(state)), {}};
}

asio::awaitable<Result<Client>> Connect(asio::io_context& io, std::string host, std::uint16_t port, std::string name,
                                        ConnectOptions options) {
  return Connect(io.get_executor(), std::move(host), port, std::move(name), options);
}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    // The old connection must be ended explicitly: its read task holds a reference of its own, so
    // dropping state_ would not close it. The moved-from handle is left without a state, and its
    // destructor does nothing.
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}

// A client that goes away takes its connection with it: the read task would
// otherwise keep it open.
Client::~Client() { Close(); }

const Greeting& Client::greeting() const {
  static const Greeting kNone;
  return state_ ? state_->TheGreeting() : kNone;
}

asio::awaitable<ClientError> Client::Send(ipc::Command command, std::optional<ipc::Data> data) {
  if (!state_) co_return NotConnected();
  // Encoding comes before any waiting, so a payload that cannot be encoded fails at once and
  // leaves the connection as it was.
  auto [line, error] = ipc::Codec().Encode(ipc::Payload{command, std::move(data)});
  if (error) co_return ClientError(ErrorCode::kBadPayload, std::string(error.Text()));
  // Held in the frame, here and below: the state must outlive this handle
  // while the operation waits.
  const std::shared_ptr<internal::ClientState> state = state_;
  co_return co_await state->WriteLine(std::move(line));
}

asio::awaitable<Result<Duration>> Client::Ping(Duration timeout) {
  if (!state_) co_return Result<Duration>{{}, NotConnected()};
  const std::shared_ptr<internal::ClientState> state = state_;
  co_return co_await state->Ping(timeout);
}

asio::awaitable<Result<ipc::Payload>> Client::Call(ipc::Command command, std::optional<ipc::Data> data,
                                                   Duration timeout) {
  if (!state_) co_return Result<ipc::Payload>{{}, NotConnected()};
  const std::shared_ptr<internal::ClientState> state = state_;
  co_return co_await state->Call(command, std::move(data), timeout);
}

asio::awaitable<Result<ipc::Payload>> Client::Receive(Duration timeout) {
  if (!state_) co_return Result<ipc::Payload>{{}, NotConnected()};
  const std::shared_ptr<internal::ClientState> state = state_;
  co_return co_await state->Receive(timeout);
}

void Client::OnMessage(MessageHandler handler) {
  if (state_) state_->OnMessage(std::move(handler));
}

void Client::Close() {
  // state_ stays in place after this: the greeting can still be read and messages already queued
  // can still be received. A second Close changes nothing, as End keeps the first reason.
  if (state_) state_->End(ClientError(ErrorCode::kClosed, "closed"));
}

}  // namespace sb::client
