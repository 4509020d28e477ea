#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// it has been written or dropped. While no line is counted, replies and the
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
  // A counted line's bytes are on their way: queued, then under write.
  void Queued(LineBytes bytes);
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
};

}  // namespace sb::ipc
