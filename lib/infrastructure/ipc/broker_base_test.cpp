/*
 * Tests the broker template through three small brokers: one that handles a single command, one
 * that supplies its own handshake payloads and one with its own flow body. The fixture builds each
 * around a recording writer, drives the coroutines through Run and compares what was sent and
 * logged. The flow tests depend on an order of calls: Start, then RunReadyTasks so that the body
 * reaches its wait, then Stop.
 */
#include "lib/infrastructure/ipc/broker_base.h"

#include <cstdint>

#include "lib/infrastructure/ipc/ipc_testing.h"

namespace sb::ipc {
namespace {

using asio::awaitable;

constexpr const char* kAddress = "127.0.0.1:5000";
constexpr Command kEcho = 1000;

// Both send paths append to the same vector and report success with an empty Error, so a test can
// compare the whole traffic, in order, with one expected list.
class RecordingWriter final : public NullWriter {
 public:
  awaitable<Error> SendPayloadToClient(Payload payload) override {
    sent.push_back(std::move(payload));
    co_return Error();
  }
  Error PostPayloadToClient(Payload payload) override {
    sent.push_back(std::move(payload));
    return Error();
  }
  std::vector<Payload> sent;
};

// A broker that is only its command handling.
class echoBroker final : public BrokerBase<echoBroker> {
 public:
  awaitable<Error> OnPayloadReceived(Payload payload) override {
    if (payload.command != kEcho) co_return co_await BrokerBase::OnPayloadReceived(std::move(payload));
    // The pointer from Writer() is a temporary that lives until the co_await expression ends,
    // which keeps the writer alive during the send.
    co_await Writer()->SendPayloadToClient(std::move(payload));
    co_return Error();
  }
};

class greetingBroker final : public BrokerBase<greetingBroker> {
 public:
  // The greeting comes from the trailing arguments of Make, which are forwarded to this
  // constructor.
  explicit greetingBroker(std::string greeting) : greeting_(std::move(greeting)) {}
  std::vector<Payload> HandshakePayloads() override { return {Payload{kEcho, Data{{"greeting", greeting_}}}}; }

 private:
  const std::string greeting_;
};

// A broker whose flow says hello to its client, then waits to be stopped.
class helloBroker final : public BrokerBase<helloBroker> {
 private:
  awaitable<void> Run() override {
    // Held in the coroutine frame, this keeps the broker alive while the body is suspended; the
    // lines after each co_await still use its members.
    const auto self = shared_from_this();
    // Data built from fields inside the co_await's operand must compile.
    co_await Writer()->SendPayloadToClient(
        Payload{kEcho, Data{{"hello", Name()}, {"count", std::int64_t{3}}, {"inner", Data{{"a", true}}}}});
    co_await execution::WaitForStopRequest(StopRequest());
    Logger().Get().Info().Msg("Hello broker done");
  }
};

class BrokerBaseTest : public IpcTest {
 protected:
  template <typename Component, typename... Args>
  std::shared_ptr<Component> Make(Args&&... args) {
    // The broker gets the writer as a weak_ptr, so writer_ in the fixture is what keeps it
    // reachable.
    return Component::Make("N", kAddress, writer_, lifecycle_, std::forward<Args>(args)...);
  }

  void Receive(std::shared_ptr<Broker> broker, Payload payload) {
    // The values are parameters, not captures: a coroutine copies its parameters into its frame,
    // while captures stay in the lambda object and dangle if that goes first.
    Run([](std::shared_ptr<Broker> broker, Payload payload) -> awaitable<void> {
      const Error error = co_await broker->OnPayloadReceived(std::move(payload));
      EXPECT_FALSE(error) << error.Text();
    }(std::move(broker), std::move(payload)));
  }

  void Stop(std::shared_ptr<Broker> broker) {
    Run([](std::shared_ptr<Broker> broker) -> awaitable<void> {
      // Stopping takes two awaits: Stop() gives an object to wait on, and Wait() on it is awaited
      // before the log is checked.
      auto wait = co_await broker->Stop();
      co_await wait->Wait();
    }(std::move(broker)));
  }

  std::shared_ptr<RecordingWriter> writer_ = std::make_shared<RecordingWriter>();
};

TEST_F(BrokerBaseTest, BrokerWithOnlyItsCommandsHasTheBaseForTheRest) {
  auto broker = Make<echoBroker>();
  const Payload echo{kEcho, Data{{"text", "hi"}}};
  Receive(broker, echo);
  // Not kEcho, so it goes on to the base, which renames the broker to M. The expected log line
  // still says name=N because the handshake is logged before the rename.
  Receive(broker, Payload{CommandHandshake, Data{{"name", "M"}}});

  EXPECT_EQ(writer_->sent, std::vector<Payload>{echo});
  EXPECT_EQ(broker->Name(), "M");
  EXPECT_EQ(broker->Address(), kAddress);
  EXPECT_EQ(broker->Writer(), writer_);
  EXPECT_TRUE(broker->HandshakePayloads().empty());
  ExpectInOrder({"[INFO] Handshake received addr=127.0.0.1:5000 interface={\"name\":\"M\"} "
                 "module=ipc_data_broker name=N\n"});
}

TEST_F(BrokerBaseTest, UnknownCommandIsReportedByTheBase) {
  auto broker = Make<echoBroker>();
  // The data holds a name as well, which shows that the command decides on a rename, not the
  // presence of the entry.
  Receive(broker, Payload{7, Data{{"name", "M"}}});
  EXPECT_TRUE(writer_->sent.empty());
  EXPECT_EQ(broker->Name(), "N");
  ExpectInOrder({"[WARN] Unknown command addr=127.0.0.1:5000 command=7 module=ipc_data_broker name=N\n"});
}

TEST_F(BrokerBaseTest, HandshakePayloadsAreTheBrokersOwn) {
  auto broker = Make<greetingBroker>("welcome");
  EXPECT_EQ(broker->HandshakePayloads(), (std::vector<Payload>{Payload{kEcho, Data{{"greeting", "welcome"}}}}));
}

TEST_F(BrokerBaseTest, FlowWithoutARunOfItsOwnRunsUntilStoppedAndLogsUnderTheNewName) {
  auto broker = Make<echoBroker>();
  broker->Start();
  // Lets the flow log its start while the name is still N; the stop line further down then carries
  // M from the same logger.
  RunReadyTasks();
  Receive(broker, Payload{CommandHandshake, Data{{"name", "M"}}});
  EXPECT_EQ(Count("App flow stopped"), 0u);

  Stop(broker);
  ExpectInOrder({"Starting app flow addr=127.0.0.1:5000 module=ipc_data_broker name=N\n",
                 "App flow stopped addr=127.0.0.1:5000 module=ipc_data_broker name=M\n"});
}

TEST_F(BrokerBaseTest, RunOfItsOwnIsTheFlowsBody) {
  auto broker = Make<helloBroker>();
  broker->Start();
  RunReadyTasks();
  EXPECT_EQ(writer_->sent, (std::vector<Payload>{
                Payload{kEcho, Data{{"hello", "N"}, {"count", std::int64_t{3}}, {"inner", Data{{"a", true}}}}}}));
  EXPECT_EQ(Count("Hello broker done"), 0u);

  Stop(broker);
  ExpectInOrder({"Hello broker done addr=127.0.0.1:5000 module=ipc_data_broker name=N\n",
                 "App flow stopped"});
}

TEST_F(BrokerBaseTest, FlowDoesNotKeepTheBrokerAlive) {
  auto broker = Make<echoBroker>();
  const std::weak_ptr<echoBroker> weak = broker;
  broker->Start();
  RunReadyTasks();
  // The waiting body holds a shared_ptr to its broker, so the flow has to end before reset() can
  // drop the last owner.
  Stop(broker);
  broker.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace sb::ipc
