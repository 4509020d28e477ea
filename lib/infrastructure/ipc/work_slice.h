#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <asio/awaitable.hpp>

namespace sb::ipc {

// The work this thread does for its clients, in units: a line handled, a
// line sent, and a unit for every few kilobytes of either. A read pump
// handles one client's lines in slices of it, so that a burst from one
// client does not keep the others waiting.
class WorkSlice final {
 public:
  // About a quarter of a millisecond of handling lines and sending replies:
  // ten clients in a burst then keep another waiting a few milliseconds.
  static constexpr std::uint64_t kUnits = 256;
  static constexpr std::size_t kBytesPerUnit = 4096;

  static void Count(std::size_t bytes) { done_ += 1 + bytes / kBytesPerUnit; }

  WorkSlice() : start_(done_) {}
  bool UsedUp() const { return done_ - start_ >= kUnits; }
  void Renew() { start_ = done_; }

 private:
  static inline thread_local std::uint64_t done_ = 0;
  std::uint64_t start_;
};

// Lets the clients whose bytes came meanwhile be served first. A timer,
// unlike a post, resumes only once the I/O that is ready has been handled.
asio::awaitable<void> GiveWay(std::chrono::milliseconds wait);

}  // namespace sb::ipc
