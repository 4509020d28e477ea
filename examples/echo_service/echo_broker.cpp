#include "echo_broker.h"

#include <cstdint>
#include <utility>

#include "lib/infrastructure/ipc/broker_base.h"

namespace echo {
namespace {

using sb::ipc::Payload;

class echoBroker final : public sb::ipc::BrokerBase<echoBroker> {
 public:
  // Runs on the connection's read task: the next line of this client waits
  // for it, and so does every other client while it runs without awaiting.
  // It only picks the handler, so it hands back the handler's awaitable
  // instead of awaiting it: no coroutine frame of its own for every payload.
  asio::awaitable<sb::Error> OnPayloadReceived(Payload payload) override {
    switch (payload.command) {
      case kCommandEcho:
        return echo(std::move(payload));
      case kCommandWhoAmI:
        return whoAmI();
      default:
        return BrokerBase::OnPayloadReceived(std::move(payload));
    }
  }

 private:
  asio::awaitable<sb::Error> echo(Payload payload) {
    const std::size_t bytes = payload.data ? payload.data->View().bytes().size() : 0;
    Logger().Get().Debug().Uint("bytes", bytes).Msg("Echoing payload");
    // Null once the connection has gone: nobody is left to answer.
    if (const std::shared_ptr<sb::ipc::Writer> writer = Writer()) {
      // An echo longer than a line may be (a request with a shorter command
      // field) is answered with the reason instead.
      if (const sb::Error error = co_await writer->SendPayloadToClient(std::move(payload))) {
        co_await writer->SendPayloadToClient(
            Payload{kCommandEcho, sb::ipc::Data{{"error", std::string(error.Text())}}});
      }
    }
    co_return sb::Error();
  }

  asio::awaitable<sb::Error> whoAmI() {
    if (const std::shared_ptr<sb::ipc::Writer> writer = Writer()) {
      co_await writer->SendPayloadToClient(
          Payload{kCommandWhoAmI, sb::ipc::Data{{"name", Name()}, {"address", Address()}}});
    }
    co_return sb::Error();
  }
};

}  // namespace

std::shared_ptr<sb::ipc::Broker> NewEchoBroker(const std::string& address, std::weak_ptr<sb::ipc::Writer> writer,
                                               std::shared_ptr<sb::execution::Lifecycle> lifecycle) {
  return echoBroker::Make(kEchoBrokerName, address, std::move(writer), std::move(lifecycle));
}

}  // namespace echo
