#include "lib/infrastructure/ipc/read_buffer.h"

#include <string>

#include <gtest/gtest.h>

namespace sb::ipc {
namespace {

bool holdsMemory(const std::string& buffer) { return buffer.capacity() >= sizeof(std::string); }

// The next read without a buffer of its own takes the one kept, and only
// one read does: the thread keeps one buffer.
TEST(ReadBufferTest, AKeptBufferGoesToTheNextReadThatHasNone) {
  std::string emptied(1000, 'x');
  const char* const block = emptied.data();
  KeepReadBuffer(emptied);
  EXPECT_FALSE(holdsMemory(emptied));

  std::string next;
  TakeReadBuffer(next);
  EXPECT_EQ(next.data(), block);
  EXPECT_TRUE(next.empty());

  std::string after;
  TakeReadBuffer(after);
  EXPECT_FALSE(holdsMemory(after));
}

// A read that holds the start of a line keeps its own buffer, and the one
// kept waits for another read.
TEST(ReadBufferTest, AReadWithBytesOfItsOwnKeepsItsBuffer) {
  std::string emptied(1000, 'x');
  const char* const block = emptied.data();
  KeepReadBuffer(emptied);

  std::string unfinished(100, 'y');
  const char* const own = unfinished.data();
  TakeReadBuffer(unfinished);
  EXPECT_EQ(unfinished.data(), own);

  std::string next;
  TakeReadBuffer(next);
  EXPECT_EQ(next.data(), block);
}

}  // namespace
}  // namespace sb::ipc
