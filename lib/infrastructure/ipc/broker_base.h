#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/errors/error.h"
#include "lib/infrastructure/execution/flow.h"
#include "lib/infrastructure/ipc/broker.h"

namespace sb::ipc {

// The base of a per-connection broker: its flow and the BrokerImpl it embeds,
// with every Broker call forwarded to one of them. A broker overrides
// OnPayloadReceived for its own commands and hands the others to
// BrokerBase::OnPayloadReceived; it overrides HandshakePayloads and Run only
// where it has them. Without its own Run, its flow waits for the stop request.
template <typename Component>
class BrokerBase : public execution::FlowBase<Component, Broker> {
 public:
  // Makes the component from `args`, then its BrokerImpl and its flow. The
  // flow writes with the BrokerImpl's logger, so a new name reaches its lines
  // too. The BrokerImpl is set once the component is made: the component's
  // constructor cannot use the Broker calls yet.
  template <typename... Args>
  static std::shared_ptr<Component> Make(std::string name, std::string address, std::weak_ptr<ipc::Writer> writer,
                                         std::shared_ptr<execution::Lifecycle> lifecycle, Args&&... args) {
    auto impl = NewBrokerImpl(std::nullopt, std::move(name), std::move(address), std::move(writer));
    std::shared_ptr<Component> component =
        FlowPart::Make(impl->Logger(), std::move(lifecycle), std::forward<Args>(args)...);
    static_cast<BrokerBase&>(*component).impl_ = std::move(impl);
    return component;
  }

  std::string Address() override { return impl_->Address(); }
  std::vector<Payload> HandshakePayloads() override { return {}; }
  std::string Name() override { return impl_->Name(); }
  // Takes the handshake and reports any other command as unknown.
  asio::awaitable<Error> OnPayloadReceived(Payload payload) override {
    return impl_->OnPayloadReceived(std::move(payload));
  }
  void SetName(std::string name) override { impl_->SetName(std::move(name)); }
  std::shared_ptr<ipc::Writer> Writer() override { return impl_->Writer(); }
  void ConnectionEnded(EndCause cause) override { impl_->ConnectionEnded(cause); }
  EndCause EndedBy() override { return impl_->EndedBy(); }

 protected:
  asio::awaitable<void> Run() override {
    const auto self = this->shared_from_this();
    co_await execution::WaitForStopRequest(this->StopRequest());
  }

 private:
  using FlowPart = execution::FlowBase<Component, Broker>;

  std::shared_ptr<BrokerImpl> impl_;
};

}  // namespace sb::ipc
