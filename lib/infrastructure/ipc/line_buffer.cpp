#include "lib/infrastructure/ipc/line_buffer.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/ipc/read_buffer.h"
#include "lib/infrastructure/ipc/readable_socket.h"
#include "lib/infrastructure/memory/large_pages.h"

namespace sb::ipc {
namespace {

// A buffer larger than this, up to kKeptBuffer, is left for the thread's next
// read once every line in it has been handed over (read_buffer.h). An idle
// client then holds none, and the next read lands in memory still in the
// processor's caches, where the connection's own buffer would have gone cold
// while the other clients were served. A few cache lines are kept in place.
constexpr std::size_t kKeptWhenEmpty = 256;
// A buffer that grew past this for a line of its own size shrinks once the
// line has gone and the client pauses.
constexpr std::size_t kKeptBuffer = 64 << 10;
// A line longer than this takes a room of its own.
constexpr std::size_t kRoomForLongest = std::size_t{1} << 20;
// The longest text, a "\r" and one more read.
constexpr std::size_t kLongestUnfinishedLine = kMaxLineText + 1 + kLongReadSize;

bool isLong(std::size_t bytes) { return bytes > kRoomForLongest; }

// The room a long line of `bytes` grows into: copying it at each step costs
// less than twice its bytes in all.
std::size_t roomFor(std::size_t bytes) { return std::min(std::bit_ceil(bytes), kLongestUnfinishedLine); }

// A room whose pages were written far beyond the line it now holds: the
// line moves to a fresh room rather than pin them.
bool pinsMuchMore(const memory::Room& room) { return room.written > 2 * room.bytes.size() + kRoomForLongest; }

}  // namespace

void LineBuffer::MakeRoom(std::size_t most) {
  const std::size_t needed = buffer_.bytes.size() + most;
  if (!isLong(needed) || (long_room_ && needed <= buffer_.bytes.capacity())) return;
  memory::Room room = spare_.Take(roomFor(needed));
  room.bytes.append(buffer_.bytes);
  buffer_ = std::move(room);
  long_room_ = true;
}

bool LineBuffer::Fit(bool drained) {
  std::string& bytes = buffer_.bytes;
  if (!long_room_) {
    if (bytes.empty() && bytes.capacity() > kKeptWhenEmpty && bytes.capacity() <= kKeptBuffer) {
      KeepReadBuffer(bytes);
    } else if (drained && bytes.capacity() > kKeptBuffer && bytes.size() <= kKeptBuffer) {
      bytes.shrink_to_fit();
    }
    return false;
  }
  const bool longTail = isLong(bytes.size() + kLongReadSize);
  if (longTail && !pinsMuchMore(buffer_)) return false;
  memory::Room fitting = longTail ? memory::NewRoom(roomFor(bytes.size() + kLongReadSize)) : memory::Room{};
  fitting.bytes.assign(bytes);
  memory::Room room = std::exchange(buffer_, std::move(fitting));
  long_room_ = longTail;
  room.bytes.clear();
  spare_.Keep(std::move(room));
  return true;
}

std::size_t LineBuffer::Held() {
  if (long_room_) return buffer_.Held();
  // A short line sits in the string itself and holds nothing more.
  if (buffer_.bytes.capacity() < sizeof(std::string)) return 0;
  return memory::PagesHeld(buffer_.bytes.data(), buffer_.bytes.capacity() + 1, buffer_.bytes.capacity());
}

}  // namespace sb::ipc
