/*
 * Gathers replies and pongs while no line is counted, and Flush writes them straight to the
 * socket. Once a line is counted, holding back is refused, and a line goes from Queue, which
 * counts it, through Keep and Take to Done. Each counted line needs one Done, which DropKept calls
 * itself for lines still queued.
 */
#include "lib/infrastructure/ipc/outbox.h"

#include <algorithm>
#include <utility>

#include "lib/infrastructure/ipc/message_codec.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/ipc/readable_socket.h"

namespace sb::ipc {
namespace {

// The pongs that one send takes at most.
constexpr std::size_t kPongsPerSend = 64;
// The most bytes of replies held back: more wait for the write pump.
constexpr std::size_t kMostHeld = 64 << 10;

void appendPongs(std::string& lines, std::size_t count) {
  lines.reserve(lines.size() + count * PongLine().size());
  for (std::size_t i = 0; i < count; ++i) lines += PongLine();
}

// The lines of one send, laid out once.
const std::string& pongs() {
  static const std::string lines = [] {
    std::string batch;
    appendPongs(batch, kPongsPerSend);
    return batch;
  }();
  return lines;
}

}  // namespace

const std::string& PongLine() {
  static const std::string line = Codec().Encode(PongPayload()).value;
  return line;
}

bool Outbox::Hold(std::string& line) {
  // Refusal leaves the line untouched, so the caller can still queue it.
  if (!makeRoom(line.size())) return false;
  if (held_.empty()) {
    held_ = std::move(line);
  } else {
    held_ += line;
  }
  return true;
}

bool Outbox::HoldCopy(std::string_view text) {
  if (!makeRoom(text.size())) return false;
  held_ += text;
  return true;
}

bool Outbox::makeRoom(std::size_t bytes) {
  if (queued_ != 0 || held_.size() + bytes > kMostHeld) return false;
  // pongs_ stands for pongs after held_, so earlier ones become text now: pong, reply, pong leaves
  // one pong and the reply in held_, and pongs_ at 1.
  appendPongs(held_, std::exchange(pongs_, 0));
  return true;
}

void Outbox::Keep(OutgoingLine line) {
  // Read before the move, which would leave nothing to measure.
  const LineBytes bytes = line.Bytes();
  if (!kept_) kept_ = std::make_unique<std::deque<OutgoingLine>>();
  kept_->push_back(std::move(line));
  queued(bytes);
}

void Outbox::Take(std::vector<OutgoingLine>& batch, std::size_t lines, std::size_t bytes) {
  std::size_t taken = 0;
  // The size is checked before each line, so the last may overshoot: with a limit of 4, lines of 3
  // and 4 bytes are both taken.
  while (kept_ && !kept_->empty() && batch.size() < lines && taken < bytes) {
    taken += kept_->front().Text().size();
    batch.push_back(std::move(kept_->front()));
    kept_->pop_front();
    ++taken_count_;
  }
  if (kept_ && kept_->empty()) kept_.reset();
}

void Outbox::DropKept() {
  if (!kept_) return;
  const std::unique_ptr<std::deque<OutgoingLine>> dropped = std::move(kept_);
  for (OutgoingLine& line : *dropped) {
    const LineBytes bytes = line.Bytes();
    line = OutgoingLine();  // let go before it is uncounted
    ++taken_count_;
    Done(bytes);
  }
}

void Outbox::queued(LineBytes bytes) {
  unsent_ += bytes.all;
  own_ += bytes.own;
  countOwn();
}

void Outbox::Done(LineBytes bytes) {
  --queued_;
  writing_ = 0;
  // A line counted by Queue but never given to Keep added no bytes to subtract.
  if (bytes.all == 0) return;
  unsent_ -= bytes.all;
  own_ -= bytes.own;
  countOwn();
}

std::string Outbox::Queue(std::size_t lines) {
  queued_ += static_cast<std::uint32_t>(lines);
  if (!Holds()) return {};
  // The held text is a line of its own: Queue(1) with a pong held counts two, and needs two Done
  // calls.
  ++queued_;
  return takeHeld();
}

std::string Outbox::Flush(ReadableSocket& socket) {
  if (held_.empty()) return flushPongs(socket);
  std::string lines = takeHeld();
  // A failed send leaves the socket to the next read, which meets its end.
  std::error_code ignored;
  const std::size_t written = socket.WriteSome(lines, ignored);
  if (written == lines.size()) return {};
  ++queued_;
  lines.erase(0, written);
  return lines;
}

std::string Outbox::takeHeld() {
  std::string lines = std::exchange(held_, std::string());
  appendPongs(lines, std::exchange(pongs_, 0));
  return lines;
}

// Pongs alone go out from one batch laid out once, with nothing to copy.
std::string Outbox::flushPongs(ReadableSocket& socket) {
  while (pongs_ > 0) {
    const std::size_t count = std::min<std::size_t>(pongs_, kPongsPerSend);
    const std::string_view batch = std::string_view(pongs()).substr(0, count * PongLine().size());
    std::error_code ignored;
    const std::size_t written = socket.WriteSome(batch, ignored);
    // The whole batch leaves the counter even after a short write, as its unsent tail goes into
    // rest. Of 200 pongs, a short first write leaves 136 to append after that tail.
    pongs_ -= static_cast<std::uint32_t>(count);
    if (written < batch.size()) {
      ++queued_;
      std::string rest(batch.substr(written));
      appendPongs(rest, std::exchange(pongs_, 0));
      return rest;
    }
  }
  return {};
}

}  // namespace sb::ipc
