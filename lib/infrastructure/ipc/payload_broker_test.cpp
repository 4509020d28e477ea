#include "lib/infrastructure/ipc/payload_broker.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gmock/gmock.h>

#include "lib/infrastructure/ipc/ipc_testing.h"
#include "lib/infrastructure/ipc/protocol.h"

namespace sb::ipc {
namespace {

using asio::awaitable;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr const char* kAddress = "127.0.0.1:5000";

// Takes one queued line, waiting for it as the write pump does.
awaitable<Payload> takeLine(std::shared_ptr<PayloadBroker> broker) {
  std::vector<OutgoingLine> batch;
  for (broker->Take(batch, 1, 1); batch.empty(); broker->Take(batch, 1, 1)) {
    if (!co_await broker->Send()->Receive()) {
      ADD_FAILURE() << "the queue closed";
      co_return Payload{};
    }
  }
  co_return DecodeLine(std::string(batch.front().Text()));
}

bool nothingQueued(PayloadBroker& broker) { return broker.Outgoing().Taken() == broker.Outgoing().Kept(); }

struct Outcome {
  bool done = false;
  Error error;
};

awaitable<void> handle(std::shared_ptr<PayloadBroker> broker, std::string line,
                       std::shared_ptr<Outcome> outcome) {
  outcome->error = co_await broker->OnMessage(line);
  outcome->done = true;
}

awaitable<void> send(std::shared_ptr<Writer> writer, Payload payload, std::shared_ptr<bool> done) {
  co_await writer->SendPayloadToClient(std::move(payload));
  *done = true;
}

class PayloadBrokerTest : public IpcTest {
 protected:
  // Ends every broker as the connection does when its pumps have ended.
  void TearDown() override {
    for (const auto& broker : made_) {
      if (auto queue = broker->Send()) queue->Close();
      Run(broker->Close(EndCause::kClosedByClient));
    }
    IpcTest::TearDown();
  }

  std::shared_ptr<PayloadBroker> Make() {
    made_.push_back(NewPayloadBroker(kAddress, FakeBrokerFactory(lifecycle_, record_), lifecycle_));
    return made_.back();
  }
  // A broker whose greeting the write pump has taken and is still writing,
  // so that a pong is queued as a line.
  std::shared_ptr<PayloadBroker> MakeGreeted() {
    auto broker = Make();
    Run([&]() -> awaitable<void> { co_await takeLine(broker); }());
    return broker;
  }
  // Hands one line to OnMessage on a task of its own and lets it run.
  std::shared_ptr<Outcome> Handle(const std::shared_ptr<PayloadBroker>& broker, std::string line) {
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(io_, handle(broker, std::move(line), outcome), asio::detached);
    RunReadyTasks();
    return outcome;
  }

  std::vector<std::shared_ptr<PayloadBroker>> made_;
};

TEST_F(PayloadBrokerTest, GreetingCarriesTheBrokersNameAndTheClientAddress) {
  auto broker = Make();
  Run([&]() -> awaitable<void> {
    const Payload greeting = co_await takeLine(broker);
    const Payload expected{CommandHandshake, Data{{"name", kBrokerName}, {"address", kAddress}}};
    EXPECT_EQ(greeting, expected);
  }());
  // Run has let every task that was ready go on: nothing else was queued.
  EXPECT_TRUE(nothingQueued(*broker));
  EXPECT_EQ(record_->starts, 1);
  ExpectInOrder({"[DEBUG] Establish handshake addr=127.0.0.1:5000 module=ipc_client name=N\n"});
}

TEST_F(PayloadBrokerTest, HandshakePayloadsArriveBesideTheGreeting) {
  const Payload first{7, Data{{"a", "b"}}};
  const Payload second{8, std::nullopt};
  record_->handshakes = {first, second};
  auto broker = Make();
  std::vector<Payload> lines;
  Run([&]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) lines.push_back(co_await takeLine(broker));
  }());
  EXPECT_TRUE(nothingQueued(*broker));
  const Payload greeting{CommandHandshake, Data{{"name", kBrokerName}, {"address", kAddress}}};
  EXPECT_THAT(lines, ::testing::ElementsAre(greeting, first, second));
}

TEST_F(PayloadBrokerTest, PingIsAnsweredOnceUnlessItIsAPong) {
  struct Case {
    std::optional<Data> data;
    bool answered;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {Data{}, true},
      {Data{{"pong", false}}, true},
      {Data{{"pong", "true"}}, true},
      {Data{{"pong", 1}}, true},
      {Data{{"pong", true}}, false},
      {Data{{"pong", true}, {"extra", 1}}, false},
  };
  for (const Case& c : cases) {
    const Payload ping{CommandPing, c.data};
    auto broker = MakeGreeted();
    auto outcome = Handle(broker, Line(ping));
    // A reply holds up the read task until the write pump has taken it.
    EXPECT_EQ(outcome->done, !c.answered) << ::testing::PrintToString(ping);
    Run([&]() -> awaitable<void> {
      if (c.answered) {
        EXPECT_EQ(co_await takeLine(broker), Pong());
      }
    }());
    EXPECT_TRUE(nothingQueued(*broker));
    EXPECT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error);
    EXPECT_TRUE(record_->received.empty());
  }
  EXPECT_EQ(Count("[TRACE] Received ping request addr=127.0.0.1:5000 module=ipc_client name=N"),
            std::size(cases));
}

// Once the greeting is written, pongs are held back for the read pump to
// send; a line queued after them takes them along, ahead of it.
TEST_F(PayloadBrokerTest, PongsAreHeldBackWhileNothingIsQueued) {
  auto broker = MakeGreeted();
  broker->Outgoing().Done();
  for (int i = 0; i < 2; ++i) {
    auto outcome = Handle(broker, Line(Payload{CommandPing}));
    EXPECT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error);
  }
  EXPECT_TRUE(nothingQueued(*broker));
  EXPECT_EQ(broker->Outgoing().Queue(), PongLine() + PongLine());
}

TEST_F(PayloadBrokerTest, UndecodableLineIsAnErrorAndSendsNothing) {
  const std::string bsonTooShort = "YWJj";  // base64 of "abc"
  const std::string lines[] = {"", "not base64!", "YWJ", bsonTooShort};
  for (const std::string& line : lines) {
    auto broker = MakeGreeted();
    auto outcome = Handle(broker, line);
    EXPECT_TRUE(outcome->done);
    EXPECT_TRUE(outcome->error) << line;
    EXPECT_TRUE(nothingQueued(*broker));
    ExpectInOrder({"[ERROR] Failed to decode message error=\"" + std::string(outcome->error.Text()) +
                   "\" addr=127.0.0.1:5000 module=ipc_client name=N\n"});
  }
  EXPECT_TRUE(record_->received.empty());
}

TEST_F(PayloadBrokerTest, EveryOtherCommandGoesToTheBroker) {
  struct Case {
    Payload payload;
    bool refused;
  };
  const Case cases[] = {
      {Payload{CommandHandshake, Data{{"name", "M"}}}, false},
      {Payload{7, std::nullopt}, false},
      {Payload{kRefusedCommand, Data{{"x", 1}}}, true},
  };
  auto broker = MakeGreeted();
  for (const Case& c : cases) {
    auto outcome = Handle(broker, Line(c.payload));
    EXPECT_TRUE(outcome->done);
    // The broker's own error comes back as it is.
    EXPECT_EQ(outcome->error, c.refused ? record_->failure : Error());
    EXPECT_EQ(record_->received.back(), c.payload);
    EXPECT_TRUE(nothingQueued(*broker));
  }
  EXPECT_EQ(record_->received.size(), std::size(cases));
}

// The greeting is queued before the broker starts: what its Start sends,
// even once its tasks have run, comes after it.
TEST_F(PayloadBrokerTest, SendFromTheBrokersStartComesAfterTheGreeting) {
  const Payload early{7, Data{{"from", "start"}}};
  auto sent = std::make_shared<bool>(false);
  record_->onStart = [this, early, sent](Broker& broker) {
    asio::co_spawn(io_, send(broker.Writer(), early, sent), asio::detached);
  };
  record_->onHandshakePayloads = [this] { io_.poll(); };  // the broker's Start and its send go as far as they can now
  auto broker = Make();
  EXPECT_EQ(record_->starts, 1);
  std::vector<Payload> lines;
  Run([&]() -> awaitable<void> {
    for (int i = 0; i < 2; ++i) lines.push_back(co_await takeLine(broker));
  }());
  const Payload greeting{CommandHandshake, Data{{"name", kBrokerName}, {"address", kAddress}}};
  EXPECT_THAT(lines, ::testing::ElementsAre(greeting, early));
  Run([&]() -> awaitable<void> { EXPECT_TRUE(co_await Eventually([&sent] { return *sent; })); }());
  EXPECT_TRUE(*sent);
}

TEST_F(PayloadBrokerTest, CloseStopsTheBrokerAndEndsTheQueue) {
  auto broker = MakeGreeted();
  Run([&]() -> awaitable<void> {
    auto queue = broker->Send();
    co_await broker->Close(EndCause::kClosedByClient);
    EXPECT_EQ(record_->stops, 1);
    EXPECT_EQ(record_->runsEnded, 1);
    EXPECT_EQ(broker->Send(), nullptr);
    EXPECT_EQ(co_await queue->Receive(), std::nullopt);

    auto writer = record_->writers.back().lock();
    const Payload late{7, std::nullopt};
    co_await writer->SendPayloadToClient(late);
    co_await broker->Close(EndCause::kClosedByClient);
    EXPECT_EQ(record_->stops, 1);
  }());
  EXPECT_EQ(Count("[ERROR] Send channel not set addr=127.0.0.1:5000 module=ipc_client name=N\n"), 1u);
}

// Records what it is told about the ends of connections.
struct RecordingWatcher final : EndWatcher {
  void ConnectionEnded(const std::shared_ptr<Writer>& client, EndCause cause) override {
    told.emplace_back(client->Id(), cause);
  }
  std::vector<std::pair<std::uint64_t, EndCause>> told;
};

// Watchers are told once, with the cause, before the broker stops; the
// broker is told too. One unwatched, or gone, is told nothing, and nobody
// can watch a connection that has ended.
TEST_F(PayloadBrokerTest, CloseTellsTheBrokerAndTheWatchersWhyTheConnectionEnded) {
  auto broker = MakeGreeted();
  auto watching = std::make_shared<RecordingWatcher>();
  auto unwatched = std::make_shared<RecordingWatcher>();
  auto gone = std::make_shared<RecordingWatcher>();
  EXPECT_TRUE(broker->Watch(watching));
  EXPECT_TRUE(broker->Watch(watching));
  EXPECT_TRUE(broker->Watch(unwatched));
  EXPECT_TRUE(broker->Watch(gone));
  broker->Unwatch(unwatched.get());
  gone.reset();
  Run(broker->Close(EndCause::kSlowReader));
  Run(broker->Close(EndCause::kServiceStopping));
  EXPECT_THAT(watching->told, ::testing::ElementsAre(std::pair{broker->Id(), EndCause::kSlowReader}));
  EXPECT_TRUE(unwatched->told.empty());
  EXPECT_THAT(record_->endCauses, ::testing::ElementsAre(EndCause::kSlowReader));
  EXPECT_EQ(record_->writers.back().lock()->Id(), broker->Id());
  EXPECT_FALSE(broker->Watch(watching));
}

TEST_F(PayloadBrokerTest, SendWaitingWhenTheQueueIsClosedIsDropped) {
  auto broker = Make();  // its greeting waits too
  auto sent = std::make_shared<bool>(false);
  asio::co_spawn(io_, send(record_->writers.back().lock(), Payload{7}, sent), asio::detached);
  RunReadyTasks();
  EXPECT_FALSE(*sent);
  Run([&]() -> awaitable<void> {
    broker->Send()->Close();  // as the write pump does when it ends
    EXPECT_TRUE(co_await Eventually([&sent] { return *sent; }));
    EXPECT_TRUE(*sent);
    co_await broker->Close(EndCause::kClosedByClient);  // no send holds it up any more
  }());
  EXPECT_EQ(record_->runsEnded, 1);
}

// One client's payload that cannot be sent fails for its sender alone:
// nothing is queued, nothing is published for the service to stop on, and
// the connection goes on sending.
TEST_F(PayloadBrokerTest, PayloadThatCannotBeSentFailsAlone) {
  const struct {
    Payload payload;
    const char* error;
  } cases[] = {
      {Payload{Command{1} << 63}, "cannot encode command"},
      {Payload{1, Data{{std::string("a\0b", 3), 1}}}, "key"},
      {Payload{1, Data{{"text", std::string(kMaxDocumentSize, 'x')}}}, "a line carries at most 16777216"},
  };
  auto broker = MakeGreeted();
  Run([&]() -> awaitable<void> {
    auto errors = co_await lifecycle_->Error()->Subscribe();
    const auto writer = record_->writers.back().lock();
    for (const auto& c : cases) {
      EXPECT_THAT(std::string((co_await writer->SendPayloadToClient(c.payload)).Text()), HasSubstr(c.error));
      EXPECT_THAT(std::string(writer->PostPayloadToClient(c.payload).Text()), HasSubstr(c.error));
      EXPECT_THAT(std::string(writer->ShareLine(c.payload).error.Text()), HasSubstr(c.error));
    }
    EXPECT_TRUE(nothingQueued(*broker));
    std::optional<Error> published;
    EXPECT_EQ(errors.Queue().TryReceive(published), async::TryResult::kWouldBlock);
    co_await errors.Unsubscribe();
  }());
  EXPECT_EQ(Count("[ERROR] Failed to marshal payload error="), 3 * std::size(cases));
}

}  // namespace
}  // namespace sb::ipc
