#include "lib/infrastructure/ipc/read_buffer.h"

namespace sb::ipc {
namespace {

std::string& kept() {
  thread_local std::string buffer;
  return buffer;
}

}  // namespace

// What is kept is always empty: it was emptied when kept, and a read takes
// it only in exchange for a string that holds nothing.
void KeepReadBuffer(std::string& buffer) {
  buffer.clear();
  kept().swap(buffer);
  buffer.shrink_to_fit();  // the buffer kept before
}

void TakeReadBuffer(std::string& into) {
  if (into.empty() && into.capacity() < sizeof(std::string)) into.swap(kept());
}

}  // namespace sb::ipc
