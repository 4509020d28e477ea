#include "lib/infrastructure/ipc/read_buffer.h"

namespace sb::ipc {
namespace {

std::string& kept() {
  thread_local std::string buffer;
  return buffer;
}

}  // namespace

void KeepReadBuffer(std::string& buffer) {
  buffer.clear();
  kept().swap(buffer);
  buffer.clear();
  buffer.shrink_to_fit();
}

void TakeReadBuffer(std::string& into) {
  if (into.empty() && into.capacity() < sizeof(std::string)) into.swap(kept());
}

}  // namespace sb::ipc
