#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/infrastructure/ipc/broker.h"
#include "lib/infrastructure/ipc/outgoing_line.h"
#include "lib/infrastructure/memory/memory_budget.h"

namespace sb::ipc {

class ReadableSocket;

// The answer to every ping, encoded once.
const std::string& PongLine();

// What one connection still has to send its client. Its payload broker
// keeps it and counts into it; the connection's pumps send from it. Both
// run on the io_context's thread.
//
// A line for the write pump is counted from the moment it is queued until
// it has been written or dropped. Queued lines wait here, in the order they
// were sent, until the write pump takes them: queueing never waits, so no
// line overtakes another. While no line is counted, replies and the
// answers to pings are held back instead, and what the lines of one read
// made goes out in one send, straight from the read pump: nothing overtakes
// a line queued before it, and an idle client holds no bytes here. The
// bytes of a queued line count in the memory budget until it is written,
// the line under write too; a shared line counts where it was made.
class Outbox final {
 public:
  // What the bytes not yet sent hold counts in `budget` for `holder`.
  void Count(std::shared_ptr<memory::MemoryBudget> budget, memory::MemoryHolder& holder) {
    share_.emplace(std::move(budget), holder);
  }

  // Holds back a pong when no line is counted; false when one is, and the
  // pong must be queued as a line.
  bool HoldPong() {
    if (queued_ != 0) return false;
    ++pongs_;
    return true;
  }
  // Holds back a line, taking it, when no line is counted and what is held
  // stays small; false when it must be queued as a line.
  bool Hold(std::string& line);
  // Holds back a copy of a shared line's text, as Hold does.
  bool HoldCopy(std::string_view text);
  bool Holds() const { return pongs_ != 0 || !held_.empty(); }
  // `lines` lines will be queued. What is held back must go before them:
  // it is returned, counted as a line, to be queued first.
  [[nodiscard]] std::string Queue(std::size_t lines = 1);
  // Queues a line that Queue counted, after every line queued before it.
  void Keep(OutgoingLine line);
  // The write pump takes queued lines, in order: at most `lines` of them,
  // and no more once `bytes` are taken.
  void Take(std::vector<OutgoingLine>& batch, std::size_t lines, std::size_t bytes);
  // Lines queued and lines taken since the start.
  std::uint64_t Kept() const { return taken_count_ + (kept_ ? kept_->size() : 0); }
  std::uint64_t Taken() const { return taken_count_; }
  // The write pump has ended: the queued lines are dropped, no longer counted.
  void DropKept();
  // The write pump took a line of `bytes` to write it.
  void Writing(std::size_t bytes) { writing_ = bytes; }
  // A counted line has been written, or dropped; one never queued has no bytes.
  void Done(LineBytes bytes = {});
  // Sends what is held back as far as the socket takes it now. What it did
  // not take is returned, counted as a line, to be queued.
  [[nodiscard]] std::string Flush(ReadableSocket& socket);
  // Bytes the client has not been sent: held back, queued or under write.
  std::size_t Unsent() const { return held_.size() + unsent_; }
  // Bytes the client has not been sent besides the line under write.
  std::size_t Behind() const { return Unsent() - writing_; }

 private:
  // Whether `bytes` more may be held back; the pongs held so far go before them.
  bool makeRoom(std::size_t bytes);
  std::string takeHeld();
  std::string flushPongs(ReadableSocket& socket);
  // A counted line's bytes are on their way: queued, then under write.
  void queued(LineBytes bytes);
  // A share let go has told its holder, which ends the connection.
  void countOwn() {
    if (share_) share_->Hold(own_);
  }

  // Lines held back, before the pongs held back after them.
  std::string held_;
  std::uint32_t pongs_ = 0;
  std::uint32_t queued_ = 0;
  // Bytes of the lines queued or under write: all of them, and those that
  // are this client's own.
  std::size_t unsent_ = 0;
  std::size_t own_ = 0;
  std::size_t writing_ = 0;
  std::optional<memory::MemoryShare> share_;
  // Made when the first line is queued and let go once the pump has taken
  // them all: an idle client holds none.
  std::unique_ptr<std::deque<OutgoingLine>> kept_;
  std::uint64_t taken_count_ = 0;
};

}  // namespace sb::ipc
