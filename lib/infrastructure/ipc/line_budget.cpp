#include "lib/infrastructure/ipc/line_budget.h"

#include <algorithm>

namespace sb::ipc {

LineBudget::LineBudget(std::size_t bytes) : room_(bytes - std::min(bytes, kLongestUnfinishedLine)) {}

bool LineBudget::MustWait(std::size_t held, std::shared_ptr<async::Chan<bool>>& shrunk) {
  std::lock_guard lock(mutex_);
  if (mayGrow(held)) return false;
  if (!shrunk_) shrunk_ = async::Chan<bool>::Make();
  shrunk = shrunk_;
  return true;
}

void LineBudget::Change(std::size_t from, std::size_t to) {
  std::lock_guard lock(mutex_);
  if (from > 0) lines_.erase(lines_.find(from));
  if (to > 0) lines_.insert(to);
  total_ = total_ - from + to;
  if (to < from && shrunk_) {
    shrunk_->Close();
    shrunk_.reset();
  }
}

std::size_t LineBudget::Held() {
  std::lock_guard lock(mutex_);
  return total_;
}

// The largest line always may grow, ties included: some line can always end.
bool LineBudget::mayGrow(std::size_t held) const {
  const std::size_t largest = lines_.empty() ? 0 : *lines_.rbegin();
  if (held >= largest) return true;
  return total_ + kReadSize - std::max(largest, held + kReadSize) <= room_;
}

void LineShare::Hold(std::size_t bytes) {
  if (bytes == held_) return;
  budget_->Change(held_, bytes);
  held_ = bytes;
}

asio::awaitable<bool> LineShare::WaitToGrow(async::Chan<bool>& closed) {
  std::shared_ptr<async::Chan<bool>> shrunk;
  while (budget_->MustWait(held_, shrunk)) {
    async::RecvCase<bool> shrinking(*shrunk);
    async::RecvCase<bool> closing(closed);
    if (co_await async::Select(shrinking, closing) == 1) co_return false;
  }
  co_return true;
}

}  // namespace sb::ipc
