#include "lib/infrastructure/memory/client_memory.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace sb::memory {
namespace {

// The room kept for a next long line goes back once clients have let
// memory go and none has for a while, and leaves the budget then.
TEST(ClientMemoryTest, KeptRoomGoesBackWhenClientsAreQuiet) {
  asio::io_context io;
  auto memory = std::make_shared<ClientMemory>();
  Room room = memory->Spare().Take(8 << 20);
  room.bytes.assign(5 << 20, 'x');
  room.NoteWritten();
  memory->Spare().Keep(std::move(room));
  EXPECT_GE(memory->Budget()->Held(), std::size_t{5} << 20);
  memory->LetGo(io.get_executor());
  memory->LetGo(io.get_executor());
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(memory->Spare().Holds());
  io.run_for(kReturnDelay * 10);
  EXPECT_FALSE(memory->Spare().Holds());
  EXPECT_EQ(memory->Budget()->Held(), 0u);
}

}  // namespace
}  // namespace sb::memory
