/*
 * Checks what the service does with the raw bytes of a connection, by sending lines through
 * LineClient and comparing the answers and the service's log. Tests that ping take the greeting
 * off first, since it would otherwise be read in place of the pong. A pong also serves as a
 * marker: lines on one connection are handled in order, so once it arrives the lines sent before
 * it have been dealt with. Log events are matched by the client's own address, which tells the
 * connections of a test apart.
 */
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace sb::e2e {
namespace {

using ::testing::UnorderedElementsAre;

// Both lines are fixed bytes rather than the output of Line, so a change in the encoding fails the
// tests instead of altering both sides alike.
constexpr std::string_view kPingLine = "HAAAABJjb21tYW5kAAACAAAAAAAACmRhdGEAAA==\n";
constexpr std::string_view kPongLine = "KAAAABJjb21tYW5kAAACAAAAAAAAA2RhdGEADAAAAAhwb25nAAEAAA==\n";

// A missing key and a value that isn't text both give an empty string, so comparing with "" covers
// either case.
std::string TextOf(const ipc::Data& data, std::string_view key) {
  const auto value = data.Find(key);
  const auto text = value ? value->Text() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

std::vector<std::string> KeysOf(const ipc::Data& data) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : data) keys.emplace_back(key);
  return keys;
}

using ConnectionTest = ServiceTest;

TEST_F(ConnectionTest, GreetingIsTheFirstLineWithNameAndClientAddress) {
  auto client = Connect();
  const auto greeting = Decode(NextLine(*client));

  EXPECT_EQ(greeting.command, ipc::CommandHandshake);
  ASSERT_TRUE(greeting.data.has_value());
  // The match is exact apart from the order: an additional key in the greeting fails it too.
  EXPECT_THAT(KeysOf(*greeting.data), UnorderedElementsAre("address", "name"));
  EXPECT_NE(TextOf(*greeting.data, "name"), "");
  EXPECT_EQ(TextOf(*greeting.data, "address"),
            LoopbackAddress(*client));
}

TEST_F(ConnectionTest, PingsAreAnsweredByteForByteWhateverTheSegmentation) {
  auto client = Connect();
  NextLine(*client);

  ASSERT_FALSE(client->Write(kPingLine, kBound));
  EXPECT_EQ(NextLine(*client), kPongLine);
  // One ping split over two writes, then two pings in one write.
  ASSERT_FALSE(client->Write(kPingLine.substr(0, 10), kBound));
  // The first ten bytes hold no newline, so the service has to keep them until this write
  // completes the line.
  ASSERT_FALSE(client->Write(kPingLine.substr(10), kBound));
  ASSERT_FALSE(client->Write(std::string(kPingLine) + std::string(kPingLine), kBound));
  // One pong for the split ping and two for the joined pair.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NextLine(*client), kPongLine) << "pong " << i;
}

TEST_F(ConnectionTest, UnknownCommandIsReportedAndTheConnectionGoesOn) {
  auto client = Connect();
  const auto greeting = Decode(NextLine(*client));
  ASSERT_TRUE(greeting.data.has_value());
  const std::string address = LoopbackAddress(*client);

  ASSERT_FALSE(client->Write(Line({7, ipc::Data{}}), kBound));
  ASSERT_FALSE(client->Write(kPingLine, kBound));

  // The pong is the very next line, so the unknown command got no answer of its own; only the log
  // tells of it.
  EXPECT_EQ(NextLine(*client), kPongLine);
  EXPECT_TRUE(WaitForLog({"WARN",
                          "Unknown command",
                          {"command=7", Field("name", TextOf(*greeting.data, "name")),
                           Field("addr", address), "module=ipc_data_broker"}}));
}

TEST_F(ConnectionTest, HandshakeRenamesTheConnectionsBroker) {
  auto client = Connect();
  NextLine(*client);
  const std::string address = LoopbackAddress(*client);

  ASSERT_FALSE(client->Write(
      Line({ipc::CommandHandshake, ipc::Data{{"name", std::string("alice")}}}), kBound));
  // Sent after the handshake only to get a log line that carries the broker's name. Without a
  // handshake that name is the one from the greeting, as the test above expects; here it must be
  // "alice".
  ASSERT_FALSE(client->Write(Line({7, std::nullopt}), kBound));
  ASSERT_FALSE(client->Write(kPingLine, kBound));

  EXPECT_EQ(NextLine(*client), kPongLine);
  EXPECT_TRUE(
      WaitForLog({"WARN", "Unknown command", {"command=7", "name=alice", Field("addr", address)}}));
}

TEST_F(ConnectionTest, BadLineEndsOnlyItsOwnConnection) {
  auto bad = Connect();
  // Connected before the bad line is sent, so the test shows that a connection already open
  // survives it.
  auto good = Connect();
  NextLine(*bad);
  NextLine(*good);

  ASSERT_FALSE(bad->Write("!!!\n", kBound));

  // Only an end of stream will do here: a time-out would mean that the service had left the
  // connection open.
  EXPECT_TRUE(bad->ReadLine(kBound).error.IsEndOfStream());
  ASSERT_FALSE(good->Write(kPingLine, kBound));
  EXPECT_EQ(NextLine(*good), kPongLine);
  // The service has closed its end, but this client's socket is still open and can still tell its
  // local address.
  EXPECT_TRUE(
      WaitForLog({"ERROR",
                  "Failed to decode message",
                  {Field("addr", LoopbackAddress(*bad))}}));
}

// The most ordinary way to leave: a handshake, then close without reading
// the greeting, which the client's kernel answers with a reset. Every
// connection must end, and the service be back to the descriptors it had.
TEST_F(ConnectionTest, ClientsThatCloseWithoutReadingAreLetGo) {
  constexpr std::size_t kClients = 200;
  // Counted before any client connects, so whatever the 200 connections add must be gone again at
  // the end.
  const auto before = service_.OpenDescriptors();
  const std::string handshake = Line(ipc::Payload{ipc::CommandHandshake, ipc::Data{{"name", "leaver"}}});
  std::vector<std::unique_ptr<LineClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i) clients.push_back(Connect());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the greetings arrive, unread
  // The handshake and the reset reach the service together, as they do when it is busy.
  service_.Suspend();
  for (auto& client : clients) {
    // The write succeeds although the service is suspended, because it needs only room in the
    // kernel's buffers.
    ASSERT_FALSE(client->Write(handshake, kBound));
    client.reset();
  }
  service_.Resume();
  EXPECT_TRUE(service_.WaitForLog(
      [&](const auto& lines) { return CountMatching(lines, {"DEBUG", "Client closed", {}}) >= kClients; },
      kBound));
  // Where the descriptors can't be counted, the log lines above are the whole check.
  if (!before) return;
  // The count may fall a little after the log line, so this waits for it. The result is not used:
  // the EXPECT_LE below decides and prints both counts.
  Eventually([&] { return service_.OpenDescriptors() <= before; }, kBound);
  EXPECT_LE(service_.OpenDescriptors(), before);
}

TEST_F(ConnectionTest, Ipv6LoopbackClientIsGreetedWithBracketedAddress) {
  if (!Ipv6LoopbackAvailable()) GTEST_SKIP() << "::1 is not available on this machine";
  auto client = Connect("::1");
  const auto greeting = Decode(NextLine(*client));

  ASSERT_TRUE(greeting.data.has_value());
  // The brackets set the colons of the address apart from the one before the port, as in
  // "[::1]:50000".
  EXPECT_EQ(TextOf(*greeting.data, "address"),
            "[::1]:" + std::to_string(client->LocalEndpoint().port()));
  ASSERT_FALSE(client->Write(kPingLine, kBound));
  EXPECT_EQ(NextLine(*client), kPongLine);
}

}  // namespace
}  // namespace sb::e2e
