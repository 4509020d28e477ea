#include "hub_broker.h"

#include <cstdint>
#include <utility>

#include "lib/infrastructure/ipc/broker_base.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "replies.h"

namespace hub {
namespace {

using sb::ipc::Data;
using sb::ipc::Field;
using sb::ipc::Payload;

// A message document's bytes around its data: length, command, the data's key, end.
constexpr std::size_t kEnvelopeBytes = 28;

// A delivery longer than a line could not be read by its recipient.
bool fitsOneLine(const Payload& payload) {
  const sb::ipc::Data& data = *payload.data;
  return !data.BuildError() && data.View().bytes().size() + kEnvelopeBytes <= sb::ipc::kMaxDocumentSize;
}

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
    Payload reply = answer(payload);
    // Null once the connection has gone: nobody is left to answer.
    if (const std::shared_ptr<sb::ipc::Writer> writer = Writer()) {
      co_await writer->SendPayloadToClient(std::move(reply));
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
    subscriptions_->Add(*subject, Address());
    return Ok(request);
  }

  Payload unsubscribe(const Payload& request) {
    const std::optional<std::string> subject = TextField(request, "subject");
    if (!subject) return Failure(request, "subject must be text");
    if (!subscriptions_->Remove(*subject, Address())) return Failure(request, "not subscribed");
    return Ok(request);
  }

  // Posted, never awaited: a subscriber that does not read holds up nobody,
  // and is let go once it falls too far behind.
  Payload publish(const Payload& request) {
    const std::optional<std::string> subject = TextField(request, "subject");
    const std::optional<std::string> message = TextField(request, "message");
    if (!subject || !message) return Failure(request, "subject and message must be text");
    const Payload delivery{kCommandDelivery,
                           Data{{"subject", *subject}, {"from", Name()}, {"message", *message}}};
    if (!fitsOneLine(delivery)) return Failure(request, "message too long");
    std::int64_t delivered = 0;
    for (const std::string& address : subscriptions_->Of(*subject)) {
      if (address == Address()) continue;
      // A subscriber that has left is no longer in the directory.
      if (const std::shared_ptr<sb::ipc::Client> client = directory_->FindByAddress(address)) {
        client->PostPayloadToClient(delivery);
        ++delivered;
      }
    }
    return Ok(request, {Field{"delivered", delivered}});
  }

  Payload direct(const Payload& request) {
    const std::optional<std::string> to = TextField(request, "to");
    const std::optional<std::string> message = TextField(request, "message");
    if (!to || !message) return Failure(request, "to and message must be text");
    const std::shared_ptr<sb::ipc::Client> client = directory_->FindByName(*to);
    if (!client) return Failure(request, "no client by that name");
    Payload delivery{kCommandDelivery, Data{{"from", Name()}, {"message", *message}}};
    if (!fitsOneLine(delivery)) return Failure(request, "message too long");
    client->PostPayloadToClient(std::move(delivery));
    return Ok(request);
  }

  // Runs while the connection is open; once it closes, its subscriptions go.
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    co_await sb::execution::WaitForStopRequest(StopRequest());
    subscriptions_->RemoveAll(Address());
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
