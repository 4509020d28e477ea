#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/chan.h"
#include "lib/infrastructure/execution/lifecycle.h"
#include "lib/infrastructure/ipc/broker.h"

namespace sb::ipc {

// Writes a line straight to the client without waiting: all of it, part of
// it, or nothing when it cannot now.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual std::size_t WriteNow(std::string_view line) = 0;
};

// The message layer of one connection: decodes received lines, answers
// pings, hands every other payload to the connection's broker, and queues
// encoded lines for the write pump.
class PayloadBroker {
 public:
  virtual ~PayloadBroker() = default;
  // Stops the per-connection broker and closes the send queue; harmless twice.
  virtual asio::awaitable<void> Close() = 0;
  // One received line without its "\n"; an error ends the connection's reading.
  virtual asio::awaitable<Error> OnMessage(std::string_view line) = 0;
  // The send queue (capacity 0) the write pump takes lines from; null after Close.
  virtual std::shared_ptr<async::Chan<std::string>> Send() = 0;
  // Returns once the write pump has taken the line, or at once when it cannot be sent.
  virtual asio::awaitable<void> SendPayloadToClient(Payload payload) = 0;
  // The write pump has written (or failed to write) a line it took from the send queue.
  virtual void LineWritten() = 0;
  // A reply to a ping goes out through `writer` at once when no line is
  // waiting or being written before it; null turns this off. The writer must
  // outlive the use (the connection that owns this broker clears it).
  virtual void WriteDirectly(LineWriter* writer) = 0;
};

std::shared_ptr<PayloadBroker> NewPayloadBroker(std::string clientAddress, const BrokerFactory& factory,
                                                std::shared_ptr<execution::Lifecycle> lifecycle);

}  // namespace sb::ipc
