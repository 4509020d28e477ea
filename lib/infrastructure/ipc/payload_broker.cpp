#include "lib/infrastructure/ipc/payload_broker.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/async/shared_mutex.h"
#include "lib/infrastructure/async/spawn.h"
#include "lib/infrastructure/ipc/message_codec.h"
#include "lib/infrastructure/ipc/protocol.h"

namespace sb::ipc {
namespace {

using SendChan = async::Chan<std::string>;
using logging::Severity;

// Every ping gets the same reply, so its line is encoded once.
const std::string& pongLine() {
  static const std::string line = Codec().Encode(PongPayload()).value;
  return line;
}

// The ping that clients send (no data) is known by its bytes: it needs no decoding.
std::string_view plainPingLine() {
  static const std::string line = Codec().Encode(Payload{CommandPing}).value;
  return std::string_view(line).substr(0, line.size() - 1);  // without the "\n"
}

// Decoding a line this long takes milliseconds, and handling it may take as long again.
constexpr std::size_t kLongLine = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kGiveWay{1};

// Lets the clients whose bytes came meanwhile be served first. A timer,
// unlike a post, resumes only once the I/O that is ready has been handled.
asio::awaitable<void> giveWay() {
  asio::steady_timer timer(co_await asio::this_coro::executor, kGiveWay);
  co_await timer.async_wait(asio::use_awaitable);
}

class payloadBroker final : public PayloadBroker,
                            public Writer,
                            public std::enable_shared_from_this<payloadBroker> {
 public:
  payloadBroker(std::string clientAddress, std::shared_ptr<execution::Lifecycle> lifecycle)
      : client_address_(std::move(clientAddress)),
        send_chan_(SendChan::Make()),
        lifecycle_(std::move(lifecycle)) {}

  // The construction steps that need the broker to exist already.
  void build(const BrokerFactory& factory) {
    handler_ = factory(client_address_, weak_from_this());
    first_name_ = handler_->Name();
    spawn(startHandler(handler_));
    // Free, as nothing can queue a line before the greeting tasks exist.
    const auto lock = async::UniqueLock::TryAcquire(mutex_);
    std::vector<Payload> handshakes = handler_->HandshakePayloads();
    log(Severity::kDebug).Debug().Msg("Establish handshake");
    unwritten_ += 1 + handshakes.size();  // counted now: no reply may overtake them
    spawn(sendPayload(shared_from_this(), greeting()));
    for (auto& payload : handshakes) spawn(sendPayload(shared_from_this(), std::move(payload)));
  }

  asio::awaitable<Error> OnMessage(std::string_view line) override {
    bool answer = line == plainPingLine();
    if (!answer) {
      codec::Result<Payload> decoded = decodeMessage(line);
      if (decoded.error) {
        log(Severity::kError).Error().Err(decoded.error).Msg("Failed to decode message");
        co_return decoded.error;
      }
      if (line.size() >= kLongLine) co_await giveWay();
      if (decoded.value.command != CommandPing) {
        co_return co_await handler_->OnPayloadReceived(std::move(decoded.value));
      }
      answer = !IsPong(decoded.value);
    }
    log(Severity::kTrace).Trace().Msg("Received ping request");
    if (!answer) co_return Error();
    const std::string_view pong = pongLine();
    const std::size_t written = replyNow(pong);
    if (written < pong.size()) {  // the rest waits in the send queue like any other line
      ++unwritten_;
      co_await queueLine(std::string(pong.substr(written)));
    }
    co_return Error();
  }

  std::shared_ptr<SendChan> Send() override { return send_chan_.load(); }

  asio::awaitable<void> SendPayloadToClient(Payload payload) override {
    ++unwritten_;
    co_await sendCounted(std::move(payload));
  }

  void LineWritten() override { --unwritten_; }
  void WriteDirectly(LineWriter* writer) override { direct_writer_ = writer; }

  asio::awaitable<void> Close() override {
    const async::UniqueLock lock = co_await async::UniqueLock::Acquire(mutex_);
    if (auto chan = send_chan_.load()) {
      auto wait = co_await handler_->Stop();
      co_await wait->Wait();
      chan->Close();
      send_chan_.store(nullptr);
    }
  }

 private:
  // Made on first use for an event that is written: an idle client holds no
  // copy of the fields. It names the broker as it was named when made.
  logging::Logger log(Severity severity) {
    if (!root_.Enabled(severity)) return logging::Logger();
    std::call_once(logger_made_, [this] {
      logger_ = root_.With("module", "ipc_client").With("addr", client_address_).With("name", first_name_);
    });
    return logger_;
  }

  // A payload already counted in unwritten_.
  asio::awaitable<void> sendCounted(Payload payload) {
    codec::Result<std::string> encoded = codec_.Encode(payload);
    if (encoded.error) {
      --unwritten_;
      log(Severity::kError).Error().Err(encoded.error).Msg("Failed to marshal payload");
      co_await lifecycle_->Error()->Publish(encoded.error);
      co_return;
    }
    co_await queueLine(std::move(encoded.value));
  }

  // Straight to the client when nothing is ahead of the reply: the bytes written at once.
  std::size_t replyNow(std::string_view line) {
    return unwritten_ == 0 && direct_writer_ ? direct_writer_->WriteNow(line) : 0;
  }

  // Hands a counted line to the write pump; a queue closed by the ended write
  // pump drops it, and then it is no longer counted.
  asio::awaitable<void> queueLine(std::string line) {
    const async::SharedLock lock = co_await async::SharedLock::Acquire(mutex_);
    auto chan = send_chan_.load();
    bool taken = false;
    if (!chan) {
      log(Severity::kError).Error().Msg("Send channel not set");
    } else if (const async::TryResult sent = chan->TrySend(line); sent != async::TryResult::kWouldBlock) {
      taken = sent == async::TryResult::kDone;
    } else {
      taken = co_await chan->Send(std::move(line));
    }
    if (!taken) --unwritten_;
  }

  codec::Result<Payload> decodeMessage(std::string_view line) const {
    return codec_.Decode(line);
  }

  Payload greeting() {
    return Payload{CommandHandshake, Data{{"name", handler_->Name()}, {"address", client_address_}}};
  }

  void spawn(asio::awaitable<void> task) {
    async::Spawn(lifecycle_->Executor(), std::move(task));
  }

  static asio::awaitable<void> startHandler(std::shared_ptr<Broker> handler) {
    handler->Start();
    co_return;
  }

  static asio::awaitable<void> sendPayload(std::shared_ptr<payloadBroker> self, Payload payload) {
    co_await self->sendCounted(std::move(payload));
  }

  const std::string client_address_;
  const Codec codec_;
  // Read by the write pump without the lock while Close may clear it.
  std::atomic<std::shared_ptr<SendChan>> send_chan_;
  async::SharedMutex mutex_;
  std::shared_ptr<Broker> handler_;
  std::string first_name_;
  const logging::Logger root_ = logging::Root();
  std::once_flag logger_made_;
  logging::Logger logger_;
  const std::shared_ptr<execution::Lifecycle> lifecycle_;
  // Lines counted from the moment they are sent until the write pump has
  // written them or they were dropped: a reply may skip the queue only at 0.
  std::atomic<std::size_t> unwritten_ = 0;
  LineWriter* direct_writer_ = nullptr;  // the owning connection, see WriteDirectly
};

}  // namespace

std::shared_ptr<PayloadBroker> NewPayloadBroker(std::string clientAddress, const BrokerFactory& factory,
                                                std::shared_ptr<execution::Lifecycle> lifecycle) {
  auto broker = std::make_shared<payloadBroker>(std::move(clientAddress), std::move(lifecycle));
  broker->build(factory);
  return broker;
}

}  // namespace sb::ipc
