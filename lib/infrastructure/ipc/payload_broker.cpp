#include "lib/infrastructure/ipc/payload_broker.h"

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/infrastructure/async/shared_mutex.h"
#include "lib/infrastructure/ipc/message_codec.h"

namespace sb::ipc {
namespace {

using SendChan = async::Chan<std::string>;

// Every ping gets the same reply, so its line is encoded once.
const std::string& pongLine() {
  static const std::string line = Codec().Encode(Payload{CommandPing, Data{{"pong", true}}}).value;
  return line;
}

bool isPong(const Payload& payload) {
  if (!payload.data) return false;
  const std::optional<ValueView> pong = payload.data->Find("pong");
  return pong && pong->Bool() == true;
}

class payloadBroker final : public PayloadBroker,
                            public Writer,
                            public std::enable_shared_from_this<payloadBroker> {
 public:
  payloadBroker(std::string clientAddress, std::shared_ptr<execution::Lifecycle> lifecycle)
      : clientAddress_(std::move(clientAddress)),
        sendChan_(SendChan::Make()),
        lifecycle_(std::move(lifecycle)) {}

  // The construction steps that need the broker to exist already.
  void build(const BrokerFactory& factory) {
    handler_ = factory(clientAddress_, weak_from_this());
    logger_ = logging::NewLogger("ipc_client").With("addr", clientAddress_).With("name", handler_->Name());
    spawn(startHandler(handler_));
    // Free, as nothing can queue a line before the greeting tasks exist.
    const auto lock = async::UniqueLock::TryAcquire(mutex_);
    std::vector<Payload> handshakes = handler_->HandshakePayloads();
    logger_.Debug().Msg("Establish handshake");
    spawn(sendPayload(shared_from_this(), greeting()));
    for (auto& payload : handshakes) spawn(sendPayload(shared_from_this(), std::move(payload)));
  }

  asio::awaitable<Error> OnMessage(std::string_view line) override {
    codec::Result<Payload> decoded = decodeMessage(line);
    if (decoded.error) {
      logger_.Error().Err(decoded.error).Msg("Failed to decode message");
      co_return decoded.error;
    }
    if (decoded.value.command != CommandPing) {
      co_return co_await handler_->OnPayloadReceived(std::move(decoded.value));
    }
    logger_.Trace().Msg("Received ping request");
    if (!isPong(decoded.value)) co_await queueLine(pongLine());
    co_return Error();
  }

  std::shared_ptr<SendChan> Send() override { return sendChan_.load(); }

  asio::awaitable<void> SendPayloadToClient(Payload payload) override {
    codec::Result<std::string> encoded = codec_.Encode(payload);
    if (encoded.error) {
      logger_.Error().Err(encoded.error).Msg("Failed to marshal payload");
      co_await lifecycle_->Error()->Publish(encoded.error);
      co_return;
    }
    co_await queueLine(std::move(encoded.value));
  }

  asio::awaitable<void> Close() override {
    const async::UniqueLock lock = co_await async::UniqueLock::Acquire(mutex_);
    if (auto chan = sendChan_.load()) {
      auto wait = co_await handler_->Stop();
      co_await wait->Wait();
      chan->Close();
      sendChan_.store(nullptr);
    }
  }

 private:
  // Hands the line to the write pump; a queue closed by the ended write pump drops it.
  asio::awaitable<void> queueLine(std::string line) {
    const async::SharedLock lock = co_await async::SharedLock::Acquire(mutex_);
    auto chan = sendChan_.load();
    if (!chan) {
      logger_.Error().Msg("Send channel not set");
    } else if (chan->TrySend(line) == async::TryResult::kWouldBlock) {
      co_await chan->Send(std::move(line));
    }
  }

  codec::Result<Payload> decodeMessage(std::string_view line) const {
    return codec_.Decode(line);
  }

  Payload greeting() {
    return Payload{CommandHandshake, Data{{"name", handler_->Name()}, {"address", clientAddress_}}};
  }

  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(lifecycle_->Executor(), std::move(task), asio::detached);
  }

  static asio::awaitable<void> startHandler(std::shared_ptr<Broker> handler) {
    handler->Start();
    co_return;
  }

  static asio::awaitable<void> sendPayload(std::shared_ptr<payloadBroker> self, Payload payload) {
    co_await self->SendPayloadToClient(std::move(payload));
  }

  const std::string clientAddress_;
  const Codec codec_;
  // Read by the write pump without the lock while Close may clear it.
  std::atomic<std::shared_ptr<SendChan>> sendChan_;
  async::SharedMutex mutex_;
  std::shared_ptr<Broker> handler_;
  logging::Logger logger_;
  const std::shared_ptr<execution::Lifecycle> lifecycle_;
};

}  // namespace

std::shared_ptr<PayloadBroker> NewPayloadBroker(std::string clientAddress, const BrokerFactory& factory,
                                                std::shared_ptr<execution::Lifecycle> lifecycle) {
  auto broker = std::make_shared<payloadBroker>(std::move(clientAddress), std::move(lifecycle));
  broker->build(factory);
  return broker;
}

}  // namespace sb::ipc
