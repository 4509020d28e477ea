#include "hub_broker.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "lib/infrastructure/ipc/broker_base.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "replies.h"

namespace hub {
namespace {

using sb::ipc::Data;
using sb::ipc::Field;
using sb::ipc::Payload;

// A subject is bounded as a client's name is: the table keeps it.
constexpr std::size_t kMaxSubject = 256;

class hubBroker final : public sb::ipc::BrokerBase<hubBroker> {
 public:
  hubBroker(std::shared_ptr<sb::ipc::Directory> directory, std::shared_ptr<Subscriptions> subscriptions)
      : directory_(std::move(directory)), subscriptions_(std::move(subscriptions)) {}

  // Runs on the connection's read task. Each request is answered without
  // waiting for anyone; only the reply to this client may wait for it to read.
  asio::awaitable<sb::Error> OnPayloadReceived(Payload payload) override {
    if (payload.command < kFirstHubCommand || payload.command > kLastHubCommand) {
      co_return co_await BrokerBase::OnPayloadReceived(std::move(payload));
    }
    const sb::ipc::Command command = payload.command;
    Payload reply = answer(payload);
    // Let go before the reply waits for the client: the request is not counted.
    payload = Payload();
    // Null once the connection has gone: nobody is left to answer.
    if (const std::shared_ptr<sb::ipc::Writer> writer = Writer()) {
      // A reply that cannot be sent (its id made it longer than a line) is
      // answered without the id.
      if (sb::Error error = co_await writer->SendPayloadToClient(std::move(reply))) {
        co_await writer->SendPayloadToClient(Payload{command, Data{{"error", "reply too long"}}});
      }
    }
    co_return sb::Error();
  }

 private:
  Payload answer(const Payload& request) {
    if (!IdEchoable(request)) return Failure(request, "id must be text or an integer");
    switch (request.command) {
      case kCommandSubscribe:
        return subscribe(request);
      case kCommandUnsubscribe:
        return unsubscribe(request);
      case kCommandPublish:
        return publish(request);
      case kCommandDirect:
        return direct(request);
      default:
        return Failure(request, "unknown hub command");
    }
  }

  Payload subscribe(const Payload& request) {
    const std::optional<std::string> subject = TextField(request, "subject");
    if (!subject) return Failure(request, "subject must be text");
    if (subject->size() > kMaxSubject) return Failure(request, "subject too long");
    const std::shared_ptr<sb::ipc::Writer> writer = Writer();
    if (!writer) return Failure(request, "disconnected");
    subscriptions_->Add(*subject, writer);
    // What the table keeps for this client counts in the service's memory budget.
    writer->CountKept(subscriptions_->HeldFor(writer->Id()));
    return Ok(request);
  }

  Payload unsubscribe(const Payload& request) {
    const std::optional<std::string> subject = TextField(request, "subject");
    if (!subject) return Failure(request, "subject must be text");
    const std::shared_ptr<sb::ipc::Writer> writer = Writer();
    if (!writer || !subscriptions_->Remove(*subject, *writer)) return Failure(request, "not subscribed");
    writer->CountKept(subscriptions_->HeldFor(writer->Id()));
    return Ok(request);
  }

  // Encoded once and posted, never awaited: every subscriber sends the same
  // line; one that does not read holds up nobody, and is let go once it
  // falls too far behind.
  Payload publish(const Payload& request) {
    const std::optional<std::string> subject = TextField(request, "subject");
    const std::optional<std::string> message = TextField(request, "message");
    if (!subject || !message) return Failure(request, "subject and message must be text");
    const std::shared_ptr<sb::ipc::Writer> writer = Writer();
    if (!writer) return Failure(request, "disconnected");
    auto [line, error] = writer->ShareLine(
        Payload{kCommandDelivery, Data{{"subject", *subject}, {"from", Name()}, {"message", *message}}});
    if (error) return Failure(request, "message too long");
    const std::size_t delivered = subscriptions_->Post(*subject, line, writer->Id());
    return Ok(request, {Field{"delivered", static_cast<std::int64_t>(delivered)}});
  }

  Payload direct(const Payload& request) {
    const std::optional<std::string> to = TextField(request, "to");
    const std::optional<std::string> message = TextField(request, "message");
    if (!to || !message) return Failure(request, "to and message must be text");
    const std::shared_ptr<sb::ipc::Client> client = directory_->FindByName(*to);
    if (!client) return Failure(request, "no client by that name");
    if (client->PostPayloadToClient(Payload{kCommandDelivery, Data{{"from", Name()}, {"message", *message}}})) {
      return Failure(request, "message too long");
    }
    return Ok(request);
  }

  std::shared_ptr<sb::ipc::Directory> directory_;
  std::shared_ptr<Subscriptions> subscriptions_;
};

}  // namespace

std::shared_ptr<sb::ipc::Broker> NewHubBroker(const std::string& address, std::weak_ptr<sb::ipc::Writer> writer,
                                              std::shared_ptr<sb::execution::Lifecycle> lifecycle,
                                              std::shared_ptr<sb::ipc::Directory> directory,
                                              std::shared_ptr<Subscriptions> subscriptions) {
  return hubBroker::Make(kHubBrokerName, address, std::move(writer), std::move(lifecycle), std::move(directory),
                         std::move(subscriptions));
}

}  // namespace hub
