#include "lib/infrastructure/ipc/broker.h"

#include <atomic>
#include <mutex>

#include "lib/infrastructure/async/blocking_mutex.h"
#include "lib/infrastructure/ipc/payload_json.h"
#include "lib/infrastructure/logging/text_cut.h"

namespace sb::ipc {
namespace {

// What a client sends reaches the log only in bounded form.
constexpr std::size_t kMaxName = 256;
constexpr std::size_t kMaxLoggedInterface = 4096;

class brokerImpl final : public BrokerImpl {
 public:
  brokerImpl(logging::Logger logger, std::string name, std::string address,
             std::weak_ptr<ipc::Writer> writer)
      : logger_(logger),
        logger_as_made_(std::move(logger)),
        name_(std::move(name)),
        address_(std::move(address)),
        writer_(std::move(writer)) {}

  std::string Address() override { return address_; }
  logging::SharedLogger Logger() override { return logger_; }
  std::shared_ptr<ipc::Writer> Writer() override { return writer_.lock(); }
  void ConnectionEnded(EndCause cause) override { ended_by_ = cause; }
  EndCause EndedBy() override { return ended_by_; }

  std::string Name() override {
    std::lock_guard lock(mutex_);
    return name_;
  }

  // The name and the logger change together under one lock. Each rename
  // starts from the logger as made, so however many handshakes come, the
  // context holds one name added by renames.
  void SetName(std::string name) override {
    std::lock_guard lock(mutex_);
    logger_.Set(logger_as_made_.With("name", name));
    name_ = std::move(name);
  }

  asio::awaitable<Error> OnPayloadReceived(Payload payload) override {
    if (payload.command != CommandHandshake) {
      logger_.Get().Warn().Uint("command", payload.command).Msg("Unknown command");
      co_return Error();
    }
    logger_.Get()
        .Info()
        .Json("interface", logging::CutWithMarker(CompactJsonPrefix(payload.data, kMaxLoggedInterface),
                                                  kMaxLoggedInterface))
        .Msg("Handshake received");
    if (const auto name = textEntry(payload.data, "name")) takeName(*name);
    co_return Error();
  }

 private:
  // Every later line of this broker carries the name, so a longer one is
  // ignored like a name that is not text.
  void takeName(std::string_view name) {
    if (name.size() > kMaxName) {
      logger_.Get().Warn().Uint("bytes", name.size()).Msg("Handshake name too long, ignored");
      return;
    }
    SetName(std::string(name));
  }

  static std::optional<std::string_view> textEntry(const std::optional<Data>& data,
                                                   std::string_view key) {
    if (!data) return std::nullopt;
    const std::optional<ValueView> value = data->Find(key);
    return value ? value->Text() : std::nullopt;
  }

  logging::SharedLogger logger_;
  const logging::Logger logger_as_made_;
  async::BlockingMutex mutex_;  // guards name_ and the replacement of the logger
  std::string name_;
  const std::string address_;
  const std::weak_ptr<ipc::Writer> writer_;
  std::atomic<EndCause> ended_by_{EndCause::kServiceStopping};
};

}  // namespace

std::shared_ptr<BrokerImpl> NewBrokerImpl(std::optional<logging::Logger> logger, std::string name,
                                          std::string address, std::weak_ptr<Writer> writer) {
  logging::Logger start = logger ? *logger : logging::NewLogger(name);
  logging::Logger withFields =
      start.With("module", "ipc_data_broker").With("name", name).With("addr", address);
  return std::make_shared<brokerImpl>(std::move(withFields), std::move(name), std::move(address),
                                      std::move(writer));
}

}  // namespace sb::ipc
