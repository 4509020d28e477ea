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

std::string repeatedPongs(std::size_t count) {
  std::string lines;
  lines.reserve(count * PongLine().size());
  for (std::size_t i = 0; i < count; ++i) lines += PongLine();
  return lines;
}

// The lines of one send, laid out once.
const std::string& pongs() {
  static const std::string lines = repeatedPongs(kPongsPerSend);
  return lines;
}

}  // namespace

const std::string& PongLine() {
  static const std::string line = Codec().Encode(PongPayload()).value;
  return line;
}

std::string Outbox::Queue(std::size_t lines) {
  queued_ += static_cast<std::uint32_t>(lines);
  return QueuePongs();
}

std::string Outbox::QueuePongs() {
  if (pongs_ == 0) return {};
  ++queued_;
  return repeatedPongs(std::exchange(pongs_, 0));
}

std::string Outbox::Flush(ReadableSocket& socket) {
  while (pongs_ > 0) {
    const std::size_t count = std::min<std::size_t>(pongs_, kPongsPerSend);
    const std::string_view batch = std::string_view(pongs()).substr(0, count * PongLine().size());
    // A failed send leaves the socket to the next read, which meets its end.
    std::error_code ignored;
    const std::size_t written = socket.WriteSome(batch, ignored);
    pongs_ -= static_cast<std::uint32_t>(count);
    if (written < batch.size()) {
      ++queued_;
      return std::string(batch.substr(written)) + repeatedPongs(std::exchange(pongs_, 0));
    }
  }
  return {};
}

}  // namespace sb::ipc
