/*
 * Tests the broker implementation on its own, feeding it payloads through OnPayloadReceived and
 * checking its name, address, writer and log text. A handshake may rename the broker, and since
 * its logger is shared, the new name must also reach copies handed out earlier. The other cases
 * set the limits: which names are taken, how much of a handshake is logged and what an unknown
 * command leaves unchanged.
 */
#include "lib/infrastructure/ipc/broker.h"

#include <cstdint>

#include "lib/infrastructure/ipc/ipc_testing.h"
#include "lib/infrastructure/logging/context_fields.h"

namespace sb::ipc {
namespace {

using asio::awaitable;

constexpr const char* kAddress = "127.0.0.1:5000";

// Takes both arguments by value so that the coroutine frame owns them across suspensions. Payloads
// are awaited one at a time, so they are handled in the order of the vector.
awaitable<void> receiveAll(std::shared_ptr<BrokerImpl> base, std::vector<Payload> payloads) {
  for (auto& payload : payloads) {
    const Error error = co_await base->OnPayloadReceived(std::move(payload));
    // Unknown commands and ignored names pass through here too: they are logged, not returned as
    // errors.
    EXPECT_FALSE(error) << error.Text();
  }
}

awaitable<void> returnAtOnce() { co_return; }

class BrokerImplTest : public IpcTest {
 protected:
  // No logger and an empty writer are enough here, as handling these payloads sends nothing.
  std::shared_ptr<BrokerImpl> MakeBase() { return NewBrokerImpl(std::nullopt, "N", kAddress, {}); }
  void Receive(const std::shared_ptr<BrokerImpl>& base, std::vector<Payload> payloads) {
    Run(receiveAll(base, std::move(payloads)));
  }
};

TEST_F(BrokerImplTest, HandshakeNameRenamesTheBrokerForEveryHolderOfItsLogger) {
  auto base = MakeBase();
  // This copy and the flow below are both made before the handshake. Their lines can show M only
  // if the name is looked up when a line is written, not when the logger is copied.
  const logging::SharedLogger held = base->Logger();
  auto flow = execution::NewFlow(base->Logger(), lifecycle_, returnAtOnce);

  Receive(base, {Payload{CommandHandshake, Data{{"name", "M"}}}});
  held.Get().Info().Msg("Through a held copy");
  flow->Start();
  RunReadyTasks();  // the body returns at once and the flow ends

  EXPECT_EQ(base->Name(), "M");
  ExpectInOrder({"[INFO] Handshake received addr=127.0.0.1:5000 interface={\"name\":\"M\"} "
                 "module=ipc_data_broker name=N\n",
                 "Through a held copy addr=127.0.0.1:5000 module=ipc_data_broker name=M\n",
                 "Starting app flow addr=127.0.0.1:5000 module=ipc_data_broker name=M\n",
                 "App flow stopped addr=127.0.0.1:5000 module=ipc_data_broker name=M\n"});
}

TEST_F(BrokerImplTest, SecondHandshakeNameWins) {
  auto base = MakeBase();
  Receive(base, {Payload{CommandHandshake, Data{{"name", "M1"}}},
                 Payload{CommandHandshake, Data{{"name", "M2"}}}});
  base->Logger().Get().Info().Msg("After");
  EXPECT_EQ(base->Name(), "M2");
  ExpectInOrder({"After addr=127.0.0.1:5000 module=ipc_data_broker name=M2\n"});
}

TEST_F(BrokerImplTest, HandshakeLogsEveryEntryAndUsesOnlyTheName) {
  auto base = MakeBase();
  // The address entry is logged but must not replace the broker's own. The entries go in as name,
  // address, z, b and are expected in key order: address, b, name, z.
  Receive(base, {Payload{CommandHandshake,
                         Data{{"name", "M"}, {"address", "10.0.0.9:1"}, {"z", 1}, {"b", true}}}});
  EXPECT_EQ(base->Name(), "M");
  EXPECT_EQ(base->Address(), kAddress);
  ExpectInOrder({"Handshake received addr=127.0.0.1:5000 "
                 "interface={\"address\":\"10.0.0.9:1\",\"b\":true,\"name\":\"M\",\"z\":1} "});
}

TEST_F(BrokerImplTest, HandshakeWithoutATextNameKeepsTheName) {
  struct Case {
    std::optional<Data> data;
    const char* logged;
  };
  // Missing data is logged as null, empty data as {}. A number, a null and a nested object under
  // "name" are not text, so none of them renames. The space ending each expected string makes sure
  // the logged value stops there.
  const Case cases[] = {
      {std::nullopt, "interface=null "},
      {Data{}, "interface={} "},
      {Data{{"name", 5}}, "interface={\"name\":5} "},
      {Data{{"name", Value{}}}, "interface={\"name\":null} "},
      {Data{{"name", Data{{"first", "M"}}}}, "interface={\"name\":{\"first\":\"M\"}} "},
  };
  for (const Case& c : cases) {
    auto base = MakeBase();
    Receive(base, {Payload{CommandHandshake, c.data}});
    EXPECT_EQ(base->Name(), "N") << c.logged;
    ExpectInOrder({std::string("[INFO] Handshake received addr=127.0.0.1:5000 ") + c.logged});
  }
}

TEST_F(BrokerImplTest, OtherCommandsAreReportedAndEndNothing) {
  // The largest 64-bit value checks that the command is printed unsigned, as 18446744073709551615
  // and not as -1.
  for (const Command command : {Command{7}, Command{UINT64_MAX}}) {
    auto base = MakeBase();
    Receive(base, {Payload{command, Data{{"name", "M"}}}});
    EXPECT_EQ(base->Name(), "N");
    ExpectInOrder({"[WARN] Unknown command addr=127.0.0.1:5000 command=" + std::to_string(command) +
                   " module=ipc_data_broker name=N\n"});
  }
}

TEST_F(BrokerImplTest, GivenLoggerKeepsItsFieldsUnderTheBrokersModule) {
  // The component field survives, while the broker's module stands in the line where tcp_server
  // would have been.
  auto base = NewBrokerImpl(logging::NewLogger("tcp_server").With("component", "comm"), "N", kAddress, {});
  base->Logger().Get().Info().Msg("Event");
  ExpectInOrder({"Event addr=127.0.0.1:5000 component=comm module=ipc_data_broker name=N\n"});
}

TEST_F(BrokerImplTest, WriterIsGoneOnceItsOwnerIs) {
  auto writer = std::make_shared<NullWriter>();
  auto base = NewBrokerImpl(std::nullopt, "N", kAddress, writer);
  EXPECT_EQ(base->Writer(), writer);
  // Drops the last owner, since the broker holds the writer weakly; from here on callers of
  // Writer() get null.
  writer.reset();
  EXPECT_EQ(base->Writer(), nullptr);
}

TEST_F(BrokerImplTest, RepeatedRenamesLeaveOneRenamedNameInTheContext) {
  auto base = MakeBase();
  std::vector<Payload> handshakes;
  // Names run from M0 to M999. The context must end up with two name fields, the first N and the
  // latest M999, so a client that keeps renaming itself cannot make it grow.
  for (int i = 0; i < 1000; ++i) handshakes.push_back({CommandHandshake, Data{{"name", "M" + std::to_string(i)}}});
  Receive(base, std::move(handshakes));
  std::vector<std::string> names;
  for (const auto& field : logging::ContextFields(base->Logger().Get())) {
    if (field.key == "name") names.push_back(field.value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"N", "M999"}));
  EXPECT_EQ(base->Name(), "M999");
}

TEST_F(BrokerImplTest, NameLongerThan256BytesIsIgnoredWithAWarning) {
  struct Case {
    std::size_t bytes;
    bool taken;
  };
  // The limit is inclusive: 256 bytes are taken, 257 are refused, and 1 << 20 tries a name of
  // 1048576 bytes.
  for (const Case c : {Case{256, true}, Case{257, false}, Case{1 << 20, false}}) {
    auto base = MakeBase();
    const std::string name(c.bytes, 'x');
    Receive(base, {Payload{CommandHandshake, Data{{"name", name}}}});
    EXPECT_EQ(base->Name(), c.taken ? name : "N") << c.bytes;
    EXPECT_EQ(Count("[WARN] Handshake name too long, ignored addr=127.0.0.1:5000 bytes=" +
                    std::to_string(c.bytes) + " module=ipc_data_broker name=N\n"),
              c.taken ? 0u : 1u)
        << c.bytes;
  }
  // Counted over all three brokers: a handshake is logged even when its name is then ignored.
  EXPECT_EQ(Count("[INFO] Handshake received"), 3u);
}

TEST_F(BrokerImplTest, LoggedInterfaceIsCutAt4KiBWithAMarker) {
  auto base = MakeBase();
  Receive(base, {Payload{CommandHandshake, Data{{"name", "M"}, {"pad", std::string(5000, 'p')}}}});
  const std::string json_start = "{\"name\":\"M\",\"pad\":\"";
  // The opening JSON is 19 bytes long, so 4077 of the 5000 p's fit within 4096. The marker follows
  // those bytes and is not counted in them.
  const std::string cut = json_start + std::string(4096 - json_start.size(), 'p');
  ExpectInOrder({"[INFO] Handshake received addr=127.0.0.1:5000 interface=" + cut +
                 "...[cut] module=ipc_data_broker name=N\n"});
  // Cutting the logged text does not affect the handshake itself: the name is still taken.
  EXPECT_EQ(base->Name(), "M");
}

}  // namespace
}  // namespace sb::ipc
