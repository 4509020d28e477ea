#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/infrastructure/memory/memory_budget.h"

namespace sb::ipc {

// A client that has a shared line to send.
class LineReader {
 public:
  virtual ~LineReader() = default;
  // The line, of `bytes`, was let go over the budget: the client's
  // connection ends, and what it had not been sent goes with it.
  virtual void LineEvicted(std::size_t bytes) = 0;
};

// One encoded line for many clients: each sends the same immutable bytes,
// and they count once in the memory budget for as long as anyone holds the
// line. When it is the largest holder over the budget, every client that
// still had it to send is let go, which frees it.
class SharedLine final : public memory::MemoryHolder {
 public:
  // Null when counting the line takes the budget over: nobody gets it.
  static std::shared_ptr<SharedLine> Make(std::string line, std::shared_ptr<memory::MemoryBudget> budget);

  SharedLine(std::string line, std::shared_ptr<memory::MemoryBudget> budget);
  std::string_view Text() const { return text_; }
  // `reader` has the line to send.
  void AddReader(std::weak_ptr<LineReader> reader) { readers_.push_back(std::move(reader)); }
  void Evicted(std::size_t bytes) override;

 private:
  bool counted();

  const std::string text_;
  memory::MemoryShare share_;
  std::vector<std::weak_ptr<LineReader>> readers_;
};

// What a line on its way to one client counts: all its bytes toward how far
// behind the client is, its own bytes in the memory budget.
struct LineBytes final {
  std::size_t all = 0;
  std::size_t own = 0;
};

// A line on its way to one client: bytes of its own, counted for that
// client, or a line shared with others, counted once where it is made.
class OutgoingLine final {
 public:
  OutgoingLine() = default;
  OutgoingLine(std::string own) : own_(std::move(own)) {}  // NOLINT: a line of its own converts freely
  explicit OutgoingLine(std::shared_ptr<const SharedLine> shared) : shared_(std::move(shared)) {}

  std::string_view Text() const { return shared_ ? shared_->Text() : std::string_view(own_); }
  LineBytes Bytes() const { return {Text().size(), own_.size()}; }
  bool Empty() const { return Text().empty(); }

 private:
  std::string own_;
  std::shared_ptr<const SharedLine> shared_;
};

}  // namespace sb::ipc
