#include "lib/infrastructure/ipc/payload_broker.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <unordered_map>

#include "lib/infrastructure/async/async_shared_mutex.h"
#include "lib/infrastructure/async/blocking_mutex.h"
#include "lib/infrastructure/async/spawn.h"
#include "lib/infrastructure/execution/exception_error.h"
#include "lib/infrastructure/ipc/held_release.h"
#include "lib/infrastructure/ipc/message_codec.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/ipc/work_slice.h"

namespace sb::ipc {
namespace {

using SendChan = async::Chan<bool>;
using logging::Severity;

// The ping that clients send (no data) is known by its bytes: it needs no decoding.
std::string_view plainPingLine() {
  static const std::string line = Codec().Encode(Payload{CommandPing}).value;
  return std::string_view(line).substr(0, line.size() - 1);  // without the "\n"
}

// Decoding a line this long takes milliseconds, and handling it may take as long again.
constexpr std::size_t kLongLine = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kGiveWay{1};

// Stateless, so every connection shares one.
const Codec& theCodec() {
  static const Codec codec;
  return codec;
}

// Connections open on one thread, but a process may run several services.
std::uint64_t nextId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

class payloadBroker final : public PayloadBroker,
                            public memory::MemoryHolder,
                            public LineReader,
                            public HeldRelease::Held,
                            public std::enable_shared_from_this<payloadBroker> {
 public:
  payloadBroker(std::string clientAddress, std::shared_ptr<execution::Lifecycle> lifecycle)
      : client_address_(std::move(clientAddress)),
        send_chan_(SendChan::Make()),
        lifecycle_(std::move(lifecycle)),
        held_release_(HeldRelease::Of(lifecycle_->Executor())) {}

  // The construction steps that need the broker to exist already. The
  // greeting is queued before the broker starts, so that nothing it sends
  // goes first; its handshake payloads follow once it has started. What runs
  // out of memory here ends the connection before it has begun, and stops
  // the broker if it had started.
  void build(const BrokerFactory& factory) {
    handler_ = factory(client_address_, weak_from_this());
    first_name_ = handler_->Name();
    log(Severity::kDebug).Debug().Msg("Establish handshake");
    queueEncoded(greeting());
    handler_->Start();
    try {
      for (const Payload& payload : handler_->HandshakePayloads()) queueEncoded(payload);
    } catch (const std::bad_alloc&) {
      Abandon();
      throw;
    }
  }

  // Not a coroutine itself: a command is handed to the broker as the wait
  // of the broker's own handler, so a line costs no frame here.
  asio::awaitable<Error> OnMessage(std::string_view line) override {
    if (line == plainPingLine()) return answerPing(true);
    if (line.size() >= kLongLine) return handleAfterGivingWay(line);
    return decodeAndHandle(line);
  }

  std::shared_ptr<SendChan> Send() override { return send_chan_.load(); }

  void Take(std::vector<OutgoingLine>& batch, std::size_t lines, std::size_t bytes) override {
    outbox_.Take(batch, lines, bytes);
    // Whoever waits for a line to be taken looks again.
    if (const auto chan = send_chan_.load()) {
      for (std::optional<bool> waiting; chan->TryReceive(waiting) == async::TryResult::kDone;) {
      }
    }
  }

  std::string Address() override { return client_address_; }
  std::string Name() override { return handler_->Name(); }

  asio::awaitable<Error> SendPayloadToClient(Payload payload) override {
    codec::Result<std::string> encoded = encode(payload);
    payload = Payload();  // its line is counted while it waits; the payload would not be
    if (encoded.error) co_return encoded.error;
    if (outbox_.Hold(encoded.value)) {
      releaseHeldLater();
      co_return Error();
    }
    co_await send(std::move(encoded.value));
    co_return Error();
  }

  Error PostPayloadToClient(Payload payload) override {
    codec::Result<std::string> encoded = encode(payload);
    if (encoded.error) return encoded.error;
    std::string& line = encoded.value;
    if (!mayPost(line.size())) return Error();
    if (outbox_.Hold(line)) {
      releaseHeldLater();
      return Error();
    }
    post(std::move(line));
    return Error();
  }

  codec::Result<std::shared_ptr<const SharedLine>> ShareLine(const Payload& payload) override {
    codec::Result<std::string> encoded = encode(payload);
    if (encoded.error) return {nullptr, encoded.error};
    auto line = SharedLine::Make(std::move(encoded.value), budget_);
    if (!line) return {nullptr, Error("a shared line over the memory budget")};
    return {std::move(line), Error()};
  }

  void PostLineToClient(std::shared_ptr<const SharedLine> line) override {
    WorkSlice::Count(0);
    if (!mayPost(line->Text().size())) return;
    if (outbox_.HoldCopy(line->Text())) return releaseHeldLater();
    // Made by this kit as shared, the line takes its readers.
    std::const_pointer_cast<SharedLine>(line)->AddReader(weak_from_this());
    post(OutgoingLine(std::move(line)));
  }

  void CountKept(std::size_t bytes) override {
    if (!budget_) return;
    if (!kept_) kept_ = std::make_unique<keptMemory>(*this, budget_);
    kept_->share.Hold(bytes);
  }

  std::size_t Unsent() override { return outbox_.Unsent(); }
  std::uint64_t Id() override { return id_; }

  bool Watch(std::weak_ptr<EndWatcher> watcher) override {
    std::lock_guard lock(watchers_mutex_);
    if (ended_) return false;
    if (!watchers_) watchers_ = std::make_unique<Watchers>();
    const EndWatcher* key = watcher.lock().get();
    if (key) watchers_->insert_or_assign(key, std::move(watcher));
    return true;
  }

  void Unwatch(const EndWatcher* watcher) override {
    std::lock_guard lock(watchers_mutex_);
    if (watchers_) watchers_->erase(watcher);
  }

  void Spawn(asio::awaitable<void> task) override { spawn(clientTask(shared_from_this(), std::move(task))); }

  void Attach(std::weak_ptr<ConnectionEnd> connection, std::shared_ptr<memory::MemoryBudget> budget) override {
    connection_ = std::move(connection);
    outbox_.Count(budget, *this);
    most_unsent_ = budget->MostUnsent();
    budget_ = std::move(budget);
  }

  // What was not sent was the largest holder when clients went over budget.
  void Evicted(std::size_t bytes) override {
    warning().Uint("bytes", bytes).Msg("Unsent lines over budget, closing connection");
    letGo(EndCause::kOverBudget);
  }

  void LineEvicted(std::size_t bytes) override {
    warning().Uint("bytes", bytes).Msg("Shared line over budget, closing connection");
    letGo(EndCause::kOverBudget);
  }

  Outbox& Outgoing() override { return outbox_; }

  void Release() override {
    release_due_ = false;
    if (!outbox_.Holds()) return;
    if (auto connection = connection_.lock()) connection->SendHeld();
  }

  asio::awaitable<void> QueueCountedLine(std::string line) override {
    keep(std::move(line));
    co_await untilTaken();
  }

  void Abandon() override { spawn(closeAbandoned(shared_from_this())); }

  asio::awaitable<void> Close(EndCause cause) override {
    const async::AsyncUniqueLock lock = co_await async::AsyncUniqueLock::Acquire(mutex_);
    if (auto chan = send_chan_.load()) {
      tellWatchers(cause);
      handler_->ConnectionEnded(cause);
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
    // Nothing may be thrown through call_once: out of memory, the root logger serves.
    std::call_once(logger_made_, [this]() noexcept {
      try {
        logger_ = clientLogger(first_name_);
      } catch (const std::bad_alloc&) {
        logger_ = root_;
      }
    });
    return logger_;
  }

  // A client let go is named as it is named now (its handshake's name), so
  // that whoever reads the warning knows which client it was.
  logging::Event warning() {
    if (!root_.Enabled(Severity::kWarn)) return root_.Warn();
    return clientLogger(handler_->Name()).Warn();
  }

  logging::Logger clientLogger(const std::string& name) const {
    return root_.With("module", "ipc_client").With("addr", client_address_).With("name", name);
  }

  // Queues a payload of the connection's own; one that cannot be encoded is not sent.
  void queueEncoded(const Payload& payload) {
    codec::Result<std::string> encoded = encode(payload);
    if (!encoded.error) enqueue(std::move(encoded.value));
  }

  // A payload that cannot be sent fails for its sender alone; the
  // connection, and every other, goes on.
  codec::Result<std::string> encode(const Payload& payload) {
    codec::Result<std::string> encoded = theCodec().Encode(payload);
    if (encoded.error) log(Severity::kError).Error().Err(encoded.error).Msg("Failed to marshal payload");
    WorkSlice::Count(encoded.value.size());
    return encoded;
  }

  // Whether a post of `bytes` goes out: not to a connection that is ending,
  // and not to a client it would take past the slow-reader bound, which is
  // let go instead.
  bool mayPost(std::size_t bytes) {
    if (!connectionOpen()) return false;
    if (outbox_.Behind() + bytes <= most_unsent_) return true;
    warning().Uint("bytes", outbox_.Unsent()).Msg("Slow reader, closing connection");
    letGo(EndCause::kSlowReader);
    return false;
  }

  void letGo(EndCause cause) {
    if (auto connection = connection_.lock()) connection->LetGo(cause);
  }

  // Each watcher once, outside the lock: a watcher may watch or unwatch
  // other clients as it is told.
  void tellWatchers(EndCause cause) {
    std::unique_ptr<Watchers> watchers;
    {
      std::lock_guard lock(watchers_mutex_);
      ended_ = true;
      watchers.swap(watchers_);
    }
    if (!watchers) return;
    const std::shared_ptr<Writer> self = shared_from_this();
    for (const auto& [key, watcher] : *watchers) {
      if (const auto alive = watcher.lock()) alive->ConnectionEnded(self, cause);
    }
  }

  // A connection that is ending, or gone, is sent nothing more.
  bool connectionOpen() {
    const auto connection = connection_.lock();
    return connection && connection->Open();
  }

  static asio::awaitable<void> clientTask(std::shared_ptr<payloadBroker> self, asio::awaitable<void> task) {
    try {
      co_await std::move(task);
    } catch (...) {
      self->log(Severity::kError)
          .Error()
          .Err(execution::ErrorFromException(std::current_exception()))
          .Msg("Client task failed, closing connection");
      if (auto connection = self->connection_.lock()) connection->End(EndCause::kTaskFailed);
    }
  }

  asio::awaitable<Error> handle(Payload&& payload) {
    if (payload.command == CommandPing) return answerPing(!IsPong(payload));
    if (outbox_.Holds()) releaseHeldLater();
    return handler_->OnPayloadReceived(std::move(payload));
  }

  asio::awaitable<Error> decodeAndHandle(std::string_view line) {
    codec::Result<Payload> decoded = decodeMessage(line);
    if (decoded.error) {
      log(Severity::kError).Error().Err(decoded.error).Msg("Failed to decode message");
      if (auto connection = connection_.lock()) connection->EndsFor(EndCause::kBadLine);
      return failed(std::move(decoded.error));
    }
    return handle(std::move(decoded.value));
  }

  // Decoded only once the others have had their turn: the line is counted
  // while it waits, its decoded payload would not be.
  asio::awaitable<Error> handleAfterGivingWay(std::string_view line) {
    co_await GiveWay(kGiveWay);
    co_return co_await decodeAndHandle(line);
  }

  // A pong held back goes out with the replies to the read; otherwise it
  // waits for the write pump to take it. A pong from the client is not answered.
  asio::awaitable<Error> answerPing(bool answer) {
    log(Severity::kTrace).Trace().Msg("Received ping request");
    if (answer && !outbox_.HoldPong()) co_await send(PongLine());
    co_return Error();
  }

  static asio::awaitable<Error> failed(Error error) { co_return error; }

  // Out of memory here too, the broker's stop request has closed instead,
  // which ends its flow all the same.
  static asio::awaitable<void> closeAbandoned(std::shared_ptr<payloadBroker> self) {
    try {
      co_await self->Close(EndCause::kOutOfMemory);
    } catch (const std::bad_alloc&) {
    }
  }

  // What is held back goes out with the replies to the read under way.
  // Should anything wait first (a broker may take its time over a payload),
  // it goes to the write pump instead, so that it does not wait too.
  void releaseHeldLater() {
    if (release_due_) return;
    release_due_ = true;
    held_release_.Due(weak_from_this());
  }

  // A post that runs out of memory ends its connection alone.
  void post(OutgoingLine line) {
    try {
      enqueue(std::move(line));
    } catch (const std::bad_alloc&) {
      outOfMemory();
    }
  }

  void outOfMemory() noexcept {
    try {
      log(Severity::kError).Error().Msg("Out of memory sending, closing connection");
    } catch (const std::bad_alloc&) {
    }
    letGo(EndCause::kOutOfMemory);
  }

  // Counts the line and queues it for the write pump, after what is held
  // back; returns once the pump has taken it.
  asio::awaitable<void> send(OutgoingLine line) {
    enqueue(std::move(line));
    co_await untilTaken();
  }

  // Counts the line and queues it, after what is held back and every line
  // sent before it. Nothing waits here, so no line overtakes another.
  void enqueue(OutgoingLine line) {
    if (std::string ahead = outbox_.Queue(); !ahead.empty()) keep(std::move(ahead));
    keep(std::move(line));
  }

  // Queues a line the outbox has counted already and wakes the write pump,
  // should it wait. Once the pump has ended, what is queued is dropped and
  // no longer counted.
  void keep(OutgoingLine line) {
    outbox_.Keep(std::move(line));
    const auto chan = send_chan_.load();
    if (!chan) log(Severity::kError).Error().Msg("Send channel not set");
    bool wake = true;
    if (!chan || chan->TrySend(wake) == async::TryResult::kClosed) outbox_.DropKept();
  }

  // Returns once the write pump has taken every line queued so far, or has ended.
  asio::awaitable<void> untilTaken() {
    const std::uint64_t sent = outbox_.Kept();
    while (outbox_.Taken() < sent) {
      const auto chan = send_chan_.load();
      if (!chan || !co_await chan->Send(true)) co_return;
    }
  }

  codec::Result<Payload> decodeMessage(std::string_view line) const {
    return theCodec().Decode(line);
  }

  Payload greeting() {
    return Payload{CommandHandshake, Data{{"name", handler_->Name()}, {"address", client_address_}}};
  }

  void spawn(asio::awaitable<void> task) {
    async::Spawn(lifecycle_->Executor(), std::move(task));
  }

  const std::string client_address_;
  const std::uint64_t id_ = nextId();
  // Read by the write pump without the lock while Close may clear it.
  std::atomic<std::shared_ptr<SendChan>> send_chan_;
  async::AsyncSharedMutex mutex_;
  std::shared_ptr<Broker> handler_;
  std::string first_name_;
  const logging::Logger root_ = logging::Root();
  std::once_flag logger_made_;
  logging::Logger logger_;
  const std::shared_ptr<execution::Lifecycle> lifecycle_;
  Outbox outbox_;
  std::size_t most_unsent_ = kMostUnsent;
  std::shared_ptr<memory::MemoryBudget> budget_;
  // What the broker keeps for the client, over budget, ends the connection.
  // Made when first counted: most clients have a broker that keeps nothing.
  struct keptMemory final : memory::MemoryHolder {
    keptMemory(payloadBroker& broker, std::shared_ptr<memory::MemoryBudget> budget)
        : broker(broker), share(std::move(budget), *this) {}
    void Evicted(std::size_t bytes) override {
      broker.warning().Uint("bytes", bytes).Msg("Kept memory over budget, closing connection");
      broker.letGo(EndCause::kOverBudget);
    }
    payloadBroker& broker;
    memory::MemoryShare share;
  };
  std::unique_ptr<keptMemory> kept_;
  std::weak_ptr<ConnectionEnd> connection_;
  HeldRelease& held_release_;
  bool release_due_ = false;
  // Who is told when the connection ends; made by the first watch, as most
  // clients have nobody watching.
  using Watchers = std::unordered_map<const EndWatcher*, std::weak_ptr<EndWatcher>>;
  bool ended_ = false;
  async::BlockingMutex watchers_mutex_;
  std::unique_ptr<Watchers> watchers_;
};

}  // namespace

std::shared_ptr<PayloadBroker> NewPayloadBroker(std::string clientAddress, const BrokerFactory& factory,
                                                std::shared_ptr<execution::Lifecycle> lifecycle) {
  auto broker = std::make_shared<payloadBroker>(std::move(clientAddress), std::move(lifecycle));
  broker->build(factory);
  return broker;
}

}  // namespace sb::ipc
