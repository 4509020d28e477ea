#pragma once

#include <cstddef>
#include <memory>

namespace sb::ipc {

inline constexpr std::size_t kDefaultLineBudget = std::size_t{256} << 20;

class LineShare;

// The bytes that the unfinished lines of all connections hold together.
// When a line's growth takes them over the budget, the largest unfinished
// line is let go: its bytes leave the budget at once and its holder is told
// to end its connection. Nobody waits for room, so no client can hold up
// another whose own line fits. Used on the thread that runs the
// connections, like they are.
class LineBudget {
 public:
  explicit LineBudget(std::size_t bytes = kDefaultLineBudget) : bytes_(bytes) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  // What all unfinished lines hold together.
  std::size_t Held() const { return held_; }

 private:
  friend class LineShare;
  void change(LineShare& share, std::size_t from, std::size_t to);
  LineShare& largest(LineShare& grown) const;
  void link(LineShare& share);
  void unlink(LineShare& share);

  const std::size_t bytes_;
  std::size_t held_ = 0;
  LineShare* first_ = nullptr;  // every share that holds bytes
};

// Told when its line was let go to keep the budget.
class LineHolder {
 public:
  virtual ~LineHolder() = default;
  virtual void LineEvicted(std::size_t bytes) = 0;
};

// One connection's unfinished line within the budget; the line's bytes
// leave the budget when the share is destroyed.
class LineShare {
 public:
  LineShare(std::shared_ptr<LineBudget> budget, LineHolder& holder) : budget_(std::move(budget)), holder_(holder) {}
  ~LineShare() { Hold(0); }
  LineShare(const LineShare&) = delete;
  LineShare& operator=(const LineShare&) = delete;

  // The line now holds `bytes`. False once the line has been let go, by
  // this growth or an earlier one; its holder has been told then.
  bool Hold(std::size_t bytes);
  std::size_t Held() const { return held_; }

 private:
  friend class LineBudget;
  std::shared_ptr<LineBudget> budget_;
  LineHolder& holder_;
  std::size_t held_ = 0;
  bool evicted_ = false;
  LineShare* previous_ = nullptr;
  LineShare* next_ = nullptr;
};

}  // namespace sb::ipc
