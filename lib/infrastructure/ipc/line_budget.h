#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/chan.h"

namespace sb::ipc {

// A line carries at most a 16 MiB document; its base64 text is at most this long.
inline constexpr std::size_t kMaxLineText = 4 * (((std::size_t{16} << 20) + 2) / 3);
// The most bytes one read hands the read pump.
inline constexpr std::size_t kReadSize = 1024;
// The most an unfinished line can hold before its length is checked: the
// longest text, a "\r" and one more read.
inline constexpr std::size_t kLongestUnfinishedLine = kMaxLineText + 1 + kReadSize;
inline constexpr std::size_t kDefaultLineBudget = std::size_t{256} << 20;

// The bytes that the unfinished lines of all connections hold together.
// A line may take one more read while every unfinished line but the largest
// fits in what is left once the largest could reach the longest line; so
// the largest never waits and waiting always ends when lines end.
class LineBudget {
 public:
  // `bytes` must be at least kLongestUnfinishedLine.
  explicit LineBudget(std::size_t bytes = kDefaultLineBudget);

  // False when a line holding `held` bytes may take one more read now;
  // otherwise `shrunk` is a queue that is closed as soon as some line shrinks.
  bool MustWait(std::size_t held, std::shared_ptr<async::Chan<bool>>& shrunk);
  void Change(std::size_t from, std::size_t to);
  // What all unfinished lines hold together.
  std::size_t Held();

 private:
  bool mayGrow(std::size_t held) const;

  const std::size_t room_;  // for every unfinished line but the largest
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::multiset<std::size_t> lines_;  // the length of every unfinished line
  std::shared_ptr<async::Chan<bool>> shrunk_;
};

// One connection's unfinished line within the budget; the line's bytes
// leave the budget when the share is destroyed.
class LineShare {
 public:
  explicit LineShare(std::shared_ptr<LineBudget> budget) : budget_(std::move(budget)) {}
  ~LineShare() { Hold(0); }
  LineShare(const LineShare&) = delete;
  LineShare& operator=(const LineShare&) = delete;

  void Hold(std::size_t bytes);
  // Returns once the line may take one more read: true, or false when
  // `closed` yielded first.
  asio::awaitable<bool> WaitToGrow(async::Chan<bool>& closed);
  std::size_t Held() const { return held_; }

 private:
  std::shared_ptr<LineBudget> budget_;
  std::size_t held_ = 0;
};

}  // namespace sb::ipc
