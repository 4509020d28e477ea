#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "lib/infrastructure/memory/memory_budget.h"
#include "lib/infrastructure/memory/spare_room.h"

namespace sb::memory {

// How long memory that clients let go of is kept for the next ones before
// it goes back to the system.
inline constexpr std::chrono::seconds kReturnDelay{1};

// What clients make the service hold: one budget for all of it, a room
// kept for a next long line, and the return of what they let go of. Used on
// the thread that runs the connections.
class ClientMemory final : public std::enable_shared_from_this<ClientMemory> {
 public:
  explicit ClientMemory(std::size_t budget = kDefaultBudget, std::size_t mostUnsent = kDefaultMostUnsent)
      : budget_(std::make_shared<MemoryBudget>(budget, mostUnsent)), spare_room_(budget_) {}

  const std::shared_ptr<MemoryBudget>& Budget() { return budget_; }
  SpareRoom& Spare() { return spare_room_; }

  // A client let memory go: once none has for kReturnDelay, the kept room
  // and the heap's free pages go back to the system. One timer serves any
  // number of calls, so a crowd leaving costs one return.
  void LetGo(const asio::any_io_executor& executor);

 private:
  void waitUntilQuiet();

  std::shared_ptr<MemoryBudget> budget_;
  SpareRoom spare_room_;
  std::optional<asio::steady_timer> timer_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point last_let_go_;
};

}  // namespace sb::memory
