#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/chan.h"
#include "lib/infrastructure/execution/lifecycle.h"
#include "lib/infrastructure/ipc/broker.h"
#include "lib/infrastructure/ipc/directory.h"
#include "lib/infrastructure/ipc/outbox.h"
#include "lib/infrastructure/ipc/outgoing_line.h"
#include "lib/infrastructure/memory/memory_budget.h"

namespace sb::ipc {

// What a payload broker may ask of the connection it serves.
class ConnectionEnd {
 public:
  virtual ~ConnectionEnd() = default;
  // Ends the connection at once, a write under way too: the client is let go.
  virtual void LetGo(EndCause cause) = 0;
  // Ends the connection as a close does: a line being written is finished.
  virtual void End(EndCause cause) = 0;
  // The read under way ends the connection for this cause, once the
  // replies to its lines are sent.
  virtual void EndsFor(EndCause cause) = 0;
  // Not yet ending: what is sent may still reach the client.
  virtual bool Open() = 0;
  // Sends what the outbox holds back now, as the read pump does after a read.
  virtual void SendHeld() = 0;
};

// The message layer of one connection: decodes received lines, answers
// pings, hands every other payload to the connection's broker, and queues
// encoded lines for the write pump. What it sends is counted in its outbox,
// which holds back replies and the answers to pings: a send returns once
// the write pump has taken the line, or at once when it cannot be sent or
// is held back to go out with the replies to the read under way. It is the
// client that other brokers reach through the directory.
class PayloadBroker : public Client {
 public:
  // The connection that this broker serves; what is not sent counts in
  // `budget` for it.
  virtual void Attach(std::weak_ptr<ConnectionEnd> connection, std::shared_ptr<memory::MemoryBudget> budget) = 0;
  // Tells whoever watches the connection, and its broker, why it ended; then
  // stops the broker and closes the send queue. Harmless twice.
  virtual asio::awaitable<void> Close(EndCause cause) = 0;
  // Close, when there is no memory to wait for it where the connection is
  // made or let go: a task of its own closes the broker, which has started
  // and which nobody else would close.
  virtual void Abandon() = 0;
  // One received line without its "\n"; an error ends the connection's reading.
  virtual asio::awaitable<Error> OnMessage(std::string_view line) = 0;
  // What wakes the write pump when a line is queued while it waits, and
  // what a sender waits on until the pump has taken its line (capacity 0,
  // no value of its own); null after Close.
  virtual std::shared_ptr<async::Chan<bool>> Send() = 0;
  // The write pump takes the queued lines in order, at most `lines`, and no
  // more once `bytes` are taken; whoever waits for them to be taken is told.
  virtual void Take(std::vector<OutgoingLine>& batch, std::size_t lines, std::size_t bytes) = 0;
  // What the connection still has to send: the write pump marks each line
  // it took as done, the read pump sends the pongs held back.
  virtual Outbox& Outgoing() = 0;
  // Queues a line that the outbox has counted already (what a send did not
  // take of what was held back); returns once taken, or dropped.
  virtual asio::awaitable<void> QueueCountedLine(std::string line) = 0;
};

std::shared_ptr<PayloadBroker> NewPayloadBroker(std::string clientAddress, const BrokerFactory& factory,
                                                std::shared_ptr<execution::Lifecycle> lifecycle);

}  // namespace sb::ipc
