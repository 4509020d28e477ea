#pragma once

#include <cstddef>
#include <memory>

namespace sb::memory {

inline constexpr std::size_t kDefaultBudget = std::size_t{256} << 20;
// The most bytes one client may have yet to be sent, by default, before it
// is let go as a slow reader.
inline constexpr std::size_t kDefaultMostUnsent = std::size_t{32} << 20;

class MemoryShare;

// The memory that all clients make the service hold together. When a
// share's growth takes it over the budget, memory kept only for reuse goes
// first; if that is not enough, the largest holder is let go: its memory
// leaves the budget at once and its holder is told to end its connection.
// Nobody waits for room, so no client can hold up another whose own memory
// fits. Used on the thread that runs the connections, like they are. One
// client's unsent lines are bounded on their own as well, by `mostUnsent`.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t bytes = kDefaultBudget, std::size_t mostUnsent = kDefaultMostUnsent)
      : bytes_(bytes), most_unsent_(mostUnsent) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // What all shares hold together.
  std::size_t Held() const { return held_; }
  // The most bytes one client may have yet to be sent.
  std::size_t MostUnsent() const { return most_unsent_; }

 private:
  friend class MemoryShare;
  void change(MemoryShare& share, std::size_t from, std::size_t to);
  void returnFreeHeapNearFull(std::size_t grown);
  MemoryShare* keptForReuse() const;
  MemoryShare& largest(MemoryShare& grown) const;
  void letGo(MemoryShare& share);
  void link(MemoryShare& share);
  void unlink(MemoryShare& share);

  const std::size_t bytes_;
  const std::size_t most_unsent_;
  std::size_t held_ = 0;
  std::size_t grown_since_return_ = 0;
  MemoryShare* first_ = nullptr;  // every share that holds memory
};

// Told when its memory was let go to keep the budget.
class MemoryHolder {
 public:
  virtual ~MemoryHolder() = default;
  virtual void Evicted(std::size_t bytes) = 0;
};

// Whether a share's memory serves a client, or is kept only to serve a next
// one sooner and can be given back at any time.
enum class Use { kServing, kKeptForReuse };

// One holder's memory within the budget; it leaves the budget when the
// share is destroyed.
class MemoryShare {
 public:
  MemoryShare(std::shared_ptr<MemoryBudget> budget, MemoryHolder& holder, Use use = Use::kServing)
      : budget_(std::move(budget)), holder_(holder), use_(use) {}
  ~MemoryShare() { Hold(0); }
  MemoryShare(const MemoryShare&) = delete;
  MemoryShare& operator=(const MemoryShare&) = delete;

  // The holder now holds `bytes`. False once a serving share has been let
  // go, by this growth or an earlier one; its holder has been told then. A
  // share kept for reuse that was let go holds again from its next call.
  bool Hold(std::size_t bytes);
  std::size_t Held() const { return held_; }

 private:
  friend class MemoryBudget;
  std::shared_ptr<MemoryBudget> budget_;
  MemoryHolder& holder_;
  const Use use_;
  std::size_t held_ = 0;
  bool evicted_ = false;
  MemoryShare* previous_ = nullptr;
  MemoryShare* next_ = nullptr;
};

}  // namespace sb::memory
