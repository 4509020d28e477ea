/*
 * Runs one connection after its greeting: sorts what the service sends and queues what the client
 * sends. ReadLoop pulls bytes into the splitter, and DeliverLines passes what it decodes to the
 * oldest ping, to the call with its id, or to the handler or message queue. WriteLine writes
 * directly when it can and leaves the rest to WriteLoop. Ping and Call register a Waiter from
 * their own frame, write their line and wait for Complete. Whatever ends the connection goes
 * through End, which records the reason, completes the waiters and wakes the rest.
 */
#include "lib/client/client_state.h"

#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "lib/client/call_id.h"
#include "lib/infrastructure/async/spawn.h"
#include "lib/infrastructure/ipc/protocol.h"

namespace sb::client::internal {
namespace {

using Clock = std::chrono::steady_clock;

// A write buffer larger than this goes back to the heap once it is written.
constexpr std::size_t kKeptWriteBuffer = 64 * 1024;

// The pong's text as the service writes it, without its "\n".
std::string_view PongText() {
  static const std::string kLine = ipc::Codec().Encode(ipc::PongPayload()).value;
  return std::string_view(kLine).substr(0, kLine.size() - 1);
}

Clock::time_point DeadlineAfter(Duration timeout) {
  // Adding Duration::max() to the present time would overflow, so no time-out becomes the latest
  // time point instead.
  if (timeout == kNoTimeout) return Clock::time_point::max();
  return Clock::now() + timeout;
}

ClientError Lost(const asio::error_code& error) {
  if (error == asio::error::eof) return {ErrorCode::kConnectionLost, "the service closed the connection"};
  return {ErrorCode::kConnectionLost, "connection lost: " + error.message()};
}

void ReleaseIfLarge(std::string& buffer) {
  buffer.clear();
  if (buffer.capacity() > kKeptWriteBuffer) std::string().swap(buffer);
}

}  // namespace

ClientState::ClientState(const asio::any_io_executor& executor, const ConnectOptions& options)
    : executor_(executor),
      options_(options),
      socket_(executor),
      room_(executor),
      message_ready_(executor),
      message_room_(executor) {}

// The lambda captures nothing and takes self as a parameter, because parameters are kept in the
// coroutine's frame while captures would die with this temporary lambda. The reference keeps the
// state alive until ReadLoop returns, so it takes End to let it go.
void ClientState::Start() { async::Spawn(executor_, [](std::shared_ptr<ClientState> self) -> asio::awaitable<void> {
  co_await self->ReadLoop();
}(shared_from_this())); }

void ClientState::End(ClientError why) {
  if (ended_) return;
  ended_ = std::move(why);
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // Both containers are emptied before they are walked: a woken operation may run at once, and
  // must not change what the loop stands on. ended_ is already set, as Complete copies it into
  // each waiter.
  for (Waiter* ping : std::exchange(pings_, {})) {
    if (ping != nullptr) Complete(ping, ipc::Payload());
  }
  for (auto& [id, call] : std::exchange(calls_, {})) Complete(call, ipc::Payload());
  room_.Notify();
  message_ready_.Notify();
  message_room_.Notify();
}

// Completes with the connection's end when it has ended. The waiter may run
// at once and end, so nothing touches it after.
void ClientState::Complete(Waiter* waiter, ipc::Payload line) {
  waiter->done = true;
  waiter->error = ended_;
  waiter->line = std::move(line);
  waiter->wakeup.Notify();
}

asio::awaitable<void> ClientState::ReadLoop() {
  for (;;) {
    // Lines that came with the greeting are sorted before the first read.
    if (ClientError error = DeliverLines()) co_return End(std::move(error));
    while (MessagesFull() && !ended_) co_await message_room_.Wait(Clock::time_point::max());
    if (ended_) co_return;
    if (const asio::error_code error = co_await reader_.Read(socket_, splitter_)) co_return End(Lost(error));
  }
}

// Works through all whole lines in the splitter before ReadLoop asks MessagesFull again, so the
// queue can pass its bounds by what one read brought.
ClientError ClientState::DeliverLines() {
  std::string_view text;
  for (;;) {
    switch (splitter_.Next(text)) {
      case LineSplitter::Status::kNeedMore:
        return {};
      case LineSplitter::Status::kTooLong:
        return {ErrorCode::kLineTooLong, "the service sent a line longer than the longest a payload takes"};
      case LineSplitter::Status::kLine:
        break;
    }
    if (text.empty()) continue;
    // The service's pong is always the same line: known, it needs no decoding.
    if (text == PongText() && !pings_.empty()) {
      // An empty payload will do: Ping looks only at the waiter's done and error.
      PongReceived(ipc::Payload());
      continue;
    }
    auto [payload, error] = codec_.Decode(text);
    if (error) return {ErrorCode::kBadLine, "the service sent a line that does not decode: " + std::string(error.Text())};
    Dispatch(std::move(payload), text.size() + 1);
  }
}

void ClientState::PongReceived(ipc::Payload line) {
  // Callers make sure that pings_ is not empty. With a timed-out ping ahead of a waiting one the
  // queue holds a null and then the waiter: the first pong removes the null, the second completes
  // the waiter.
  Waiter* ping = pings_.front();
  pings_.pop_front();
  if (ping != nullptr) Complete(ping, std::move(line));
}

void ClientState::Dispatch(ipc::Payload line, std::size_t bytes) {
  if (ipc::IsPong(line) && !pings_.empty()) return PongReceived(std::move(line));
  if (!calls_.empty()) {
    if (const auto id = IdOf(line)) {
      if (const auto found = calls_.find(*id); found != calls_.end()) {
        Waiter* call = found->second;
        // Erased before completing, since the call's frame may be gone afterwards; a second line
        // with the same id is then a message.
        calls_.erase(found);
        return Complete(call, std::move(line));
      }
    }
  }
  if (handler_) return handler_(std::move(line));
  message_bytes_ += bytes;
  messages_.push_back(Message{std::move(line), bytes});
  message_ready_.Notify();
}

bool ClientState::MessagesFull() const {
  return messages_.size() >= options_.unread_messages || message_bytes_ >= options_.unread_bytes;
}

asio::awaitable<ClientError> ClientState::WriteLine(std::string line) {
  while (!ended_ && Unsent() > options_.unsent_bytes) co_await room_.Wait(Clock::time_point::max());
  if (ended_) co_return ended_;
  std::size_t written = 0;
  // A line that fits the socket's buffer goes out at once, without a task.
  if (!writing_) {
    asio::error_code error;
    // Tried only with no write task running, or this line would overtake the bytes still queued.
    // If the socket takes 60 of 100 bytes, the last 40 go to outbox_; on would_block written is 0
    // and the whole line goes there.
    written = socket_.write_some(asio::buffer(line), error);
    if (error && error != asio::error::would_block) {
      End(Lost(error));
      co_return ended_;
    }
    if (written == line.size()) co_return ClientError();
  }
  outbox_.append(line, written);
  if (!writing_) {
    // Set before the spawn, so that no second task can start and mix its bytes with this one's.
    writing_ = true;
    async::Spawn(executor_, [](std::shared_ptr<ClientState> self) -> asio::awaitable<void> {
      co_await self->WriteLoop();
    }(shared_from_this()));
  }
  co_return ClientError();
}

asio::awaitable<void> ClientState::WriteLoop() {
  while (!outbox_.empty() && !ended_) {
    // in_flight_ is empty here. Senders append to outbox_ during the write, while the bytes that
    // asio reads from stay where they are.
    in_flight_.swap(outbox_);
    asio::error_code error;
    co_await asio::async_write(socket_, asio::buffer(in_flight_), asio::redirect_error(asio::use_awaitable, error));
    ReleaseIfLarge(in_flight_);
    if (error) End(Lost(error));
    room_.Notify();
  }
  ReleaseIfLarge(outbox_);
  // Nothing suspends between the loop's last check and this line, so no line can be queued and
  // left without a task.
  writing_ = false;
}

asio::awaitable<void> ClientState::AwaitDone(Waiter& waiter, Duration timeout) {
  if (timeout == kNoTimeout) {
    while (!waiter.done) co_await waiter.wakeup.WaitForNotify();
    co_return;
  }
  const Clock::time_point deadline = DeadlineAfter(timeout);
  while (!waiter.done && Clock::now() < deadline) co_await waiter.wakeup.Wait(deadline);
}

asio::awaitable<Result<Duration>> ClientState::Ping(Duration timeout) {
  static const std::string kPing = ipc::Codec().Encode(ipc::Payload{ipc::CommandPing}).value;
  if (ended_) co_return Result<Duration>{{}, ended_};
  const auto start = Clock::now();
  Waiter waiter(executor_);
  pings_.push_back(&waiter);
  // WriteLine fails only once the connection has ended, and End has then completed this waiter
  // already; the reason comes out below through waiter.error.
  if (ClientError error = co_await WriteLine(kPing); error && !waiter.done) co_return Result<Duration>{{}, error};
  co_await AwaitDone(waiter, timeout);
  if (!waiter.done) {
    // The pong may still come: it must not be taken for the next ping's.
    for (Waiter*& ping : pings_) ping = ping == &waiter ? nullptr : ping;
    co_return Result<Duration>{{}, {ErrorCode::kTimeout, "no pong in time"}};
  }
  co_return Result<Duration>{Clock::now() - start, waiter.error};
}

asio::awaitable<Result<ipc::Payload>> ClientState::Call(ipc::Command command, std::optional<ipc::Data> data,
                                                        Duration timeout) {
  using R = Result<ipc::Payload>;
  if (ended_) co_return R{{}, ended_};
  const std::int64_t id = next_id_++;
  auto [line, encode_error] = codec_.Encode(ipc::Payload{command, WithId(data, id)});
  if (encode_error) co_return R{{}, {ErrorCode::kBadPayload, std::string(encode_error.Text())}};
  Waiter waiter(executor_);
  calls_.emplace(id, &waiter);
  if (ClientError error = co_await WriteLine(std::move(line)); error && !waiter.done) co_return R{{}, error};
  co_await AwaitDone(waiter, timeout);
  if (!waiter.done) {
    // A reply that comes later is a message.
    calls_.erase(id);
    co_return R{{}, {ErrorCode::kTimeout, "no reply in time"}};
  }
  if (waiter.error) co_return R{{}, waiter.error};
  // A refused call returns both: the error's text and the whole reply as the value.
  if (auto failure = ServiceErrorOf(waiter.line)) co_return R{std::move(waiter.line), {ErrorCode::kService, *failure}};
  co_return R{std::move(waiter.line), {}};
}

asio::awaitable<Result<ipc::Payload>> ClientState::Receive(Duration timeout) {
  const Clock::time_point deadline = DeadlineAfter(timeout);
  while (messages_.empty() && !ended_ && Clock::now() < deadline) co_await message_ready_.Wait(deadline);
  // Looked at before ended_, so that queued messages come out ahead of the error. A zero time-out
  // skips the wait above, and this then hands out a queued message or fails at once.
  if (messages_.empty()) {
    co_return Result<ipc::Payload>{{}, ended_ ? ended_ : ClientError{ErrorCode::kTimeout, "no message in time"}};
  }
  Message message = std::move(messages_.front());
  messages_.pop_front();
  message_bytes_ -= message.bytes;
  message_room_.Notify();
  co_return Result<ipc::Payload>{std::move(message.payload), {}};
}

void ClientState::OnMessage(Client::MessageHandler handler) {
  handler_ = std::move(handler);
  // An empty handler takes nothing here, and later messages go to the queue for Receive again.
  while (!messages_.empty() && handler_) {
    Message message = std::move(messages_.front());
    messages_.pop_front();
    message_bytes_ -= message.bytes;
    handler_(std::move(message.payload));
  }
  message_room_.Notify();
}

}  // namespace sb::client::internal
