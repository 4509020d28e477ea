#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sb::ipc {

class ReadableSocket;

// The answer to every ping, encoded once.
const std::string& PongLine();

// What one connection still has to send its client. Its payload broker
// keeps it and counts into it; the connection's pumps send from it. Both
// run on the io_context's thread.
//
// A line for the write pump is counted from the moment it is queued until
// it has been written or dropped. While no line is counted, the answers to
// pings are only counted too, and the pongs to the lines of one read go out
// in one send, straight from the read pump: nothing overtakes a line queued
// before it, and an idle client holds no bytes here.
class Outbox final {
 public:
  // Holds back a pong when no line is counted; false when one is, and the
  // pong must be queued as a line.
  bool HoldPong() {
    if (queued_ != 0) return false;
    ++pongs_;
    return true;
  }
  // `lines` lines will be queued. The pongs held back must go before them:
  // they are returned, counted as a line, to be queued first.
  [[nodiscard]] std::string Queue(std::size_t lines = 1);
  // The pongs held back, counted as a line, to be queued now: nothing if none.
  [[nodiscard]] std::string QueuePongs();
  // A counted line has been written, or dropped.
  void Done() { --queued_; }
  // Sends the pongs held back as far as the socket takes them now. What it
  // did not take is returned, counted as a line, to be queued.
  [[nodiscard]] std::string Flush(ReadableSocket& socket);

 private:
  std::uint32_t pongs_ = 0;
  std::uint32_t queued_ = 0;
};

}  // namespace sb::ipc
