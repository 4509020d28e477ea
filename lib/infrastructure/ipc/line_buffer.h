#pragma once

#include <cstddef>
#include <string>

#include "lib/infrastructure/memory/spare_room.h"

namespace sb::ipc {

// The bytes of a connection's unfinished line, and the memory they hold.
//
// A line that outgrows a megabyte takes a room of its own, which grows in
// steps (powers of two, up to the longest line), each counted at its whole
// size as it is taken: no address space is taken that the budget does not
// count. Once the long line has gone, what follows it moves to a buffer of
// its own size (a fresh room if it is long itself) and the room is kept for
// the next long line of any client, so a tail never pins a long line's
// memory.
class LineBuffer final {
 public:
  explicit LineBuffer(memory::SpareRoom& spare) : spare_(spare) {}
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  std::string& Bytes() { return buffer_.bytes; }
  // Before a read of at most `most` bytes.
  void MakeRoom(std::size_t most);
  // After a read, before lines are taken out: the pages the bytes reached
  // stay taken when the lines go.
  void Received() { buffer_.NoteWritten(); }
  // After the complete lines have been taken out. `drained`: the client
  // has sent nothing more for now. A buffer left empty goes. True when a
  // long line's room was given to the spare room.
  bool Fit(bool drained);
  // The memory the buffer holds: its capacity in whole pages.
  std::size_t Held();

 private:
  memory::SpareRoom& spare_;
  memory::Room buffer_;
  bool long_room_ = false;
};

}  // namespace sb::ipc
