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
// it has been written or dropped. While no line is counted, replies and the
// answers to pings are held back instead, and what the lines of one read
// made goes out in one send, straight from the read pump: nothing overtakes
// a line queued before it, and an idle client holds no bytes here.
class Outbox final {
 public:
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
  bool Holds() const { return pongs_ != 0 || !held_.empty(); }
  // `lines` lines will be queued. What is held back must go before them:
  // it is returned, counted as a line, to be queued first.
  [[nodiscard]] std::string Queue(std::size_t lines = 1);
  // What is held back, counted as a line, to be queued now: nothing if none.
  [[nodiscard]] std::string QueueHeld();
  // A counted line has been written, or dropped.
  void Done() { --queued_; }
  // Sends what is held back as far as the socket takes it now. What it did
  // not take is returned, counted as a line, to be queued.
  [[nodiscard]] std::string Flush(ReadableSocket& socket);

 private:
  std::string takeHeld();
  std::string flushPongs(ReadableSocket& socket);

  // Replies held back, before the pongs held back after them.
  std::string held_;
  std::uint32_t pongs_ = 0;
  std::uint32_t queued_ = 0;
};

}  // namespace sb::ipc
