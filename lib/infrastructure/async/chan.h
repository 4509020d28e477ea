#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/select.h"

namespace sb::async {

// The value of a channel that only signals.
struct Unit {};

template <typename T>
class Chan;

namespace internal {

// What a select does with a case of a channel, for both kinds of case: `Case`
// says how it proceeds at once and which of its channel's queues it waits in.
template <typename Case>
struct ChanCaseKind {
  static Case& Of(WaitNode* node) { return *static_cast<Case*>(node); }
  static BlockingMutex& Mutex(WaitNode* node) { return Of(node).chan_->mutex_; }
  static bool TryNow(WaitNode* node) { return Of(node).TryNow(); }
  static void Enqueue(WaitNode* node) { Of(node).Queue().PushBack(node); }
  static void Unlink(WaitNode* node) {
    std::lock_guard lock(Mutex(node));
    if (node->linked) Of(node).Queue().Remove(node);
  }
  static constexpr CaseKind kKind{&Mutex, &TryNow, &Enqueue, &Unlink};
};

}  // namespace internal

// Receives one value from a channel; `value` is empty when the channel is
// closed and drained.
template <typename T>
class RecvCase final : public internal::WaitNode {
 public:
  explicit RecvCase(Chan<T>& chan) : WaitNode(internal::ChanCaseKind<RecvCase>::kKind), chan_(&chan) {}
  std::optional<T> value;

 private:
  friend struct internal::ChanCaseKind<RecvCase>;
  bool TryNow() { return chan_->ReceiveNow(value); }
  internal::WaitList& Queue() { return chan_->receivers_; }

  Chan<T>* chan_;
};

// Sends one value on a channel; `delivered` is false when the channel was
// closed first (the value then stays in the case).
template <typename T>
class SendCase final : public internal::WaitNode {
 public:
  SendCase(Chan<T>& chan, T v)
      : WaitNode(internal::ChanCaseKind<SendCase>::kKind), value(std::move(v)), chan_(&chan) {}
  T value;
  bool delivered = false;

 private:
  friend struct internal::ChanCaseKind<SendCase>;
  bool TryNow() { return chan_->SendNow(*this); }
  internal::WaitList& Queue() { return chan_->senders_; }

  Chan<T>* chan_;
};

enum class TryResult { kDone, kWouldBlock, kClosed };

// A queue between tasks with a capacity; capacity 0 hands each value over
// directly from a sender to a receiver.
template <typename T>
class Chan {
 public:
  explicit Chan(std::size_t capacity = 0) : ring_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  static std::shared_ptr<Chan> Make(std::size_t capacity = 0) {
    return std::make_shared<Chan>(capacity);
  }

  // False when the channel is closed before a receiver (or the buffer) took the value.
  // Send and Receive wait as a select of one case would, in their own frame,
  // and a cancelled wait ends as a select's does.
  asio::awaitable<bool> Send(T value) {
    SendCase<T> send(*this, std::move(value));
    internal::Waiter waiter;
    if (!internal::TryOrEnqueue({{&send}, 1}, waiter)) {
      try {
        co_await internal::WaitForClaim(waiter);
      } catch (...) {
        internal::EndFailedWait({{&send}, 1});
      }
      if (waiter.cancelled) internal::EndCancelledWait({{&send}, 1});
    }
    co_return send.delivered;
  }

  // Empty when the channel is closed and drained.
  asio::awaitable<std::optional<T>> Receive() {
    RecvCase<T> receive(*this);
    internal::Waiter waiter;
    if (!internal::TryOrEnqueue({{&receive}, 1}, waiter)) {
      try {
        co_await internal::WaitForClaim(waiter);
      } catch (...) {
        internal::EndFailedWait({{&receive}, 1});
      }
      if (waiter.cancelled) internal::EndCancelledWait({{&receive}, 1});
    }
    co_return std::move(receive.value);
  }

  // On kDone the value has been taken; otherwise it is left in `value`.
  TryResult TrySend(T& value) {
    SendCase<T> send(*this, std::move(value));
    if (!TrySelect(send)) {
      value = std::move(send.value);
      return TryResult::kWouldBlock;
    }
    if (!send.delivered) {
      value = std::move(send.value);
      return TryResult::kClosed;
    }
    return TryResult::kDone;
  }

  TryResult TryReceive(std::optional<T>& out) {
    RecvCase<T> receive(*this);
    if (!TrySelect(receive)) return TryResult::kWouldBlock;
    out = std::move(receive.value);
    return out ? TryResult::kDone : TryResult::kClosed;
  }

  // Wakes every waiting sender (they fail) and every waiting receiver once
  // the buffer is drained. Closing twice is harmless.
  void Close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    while (internal::WaitNode* node = receivers_.ClaimFront()) node->Fire();
    while (internal::WaitNode* node = senders_.ClaimFront()) node->Fire();
  }

 private:
  friend class RecvCase<T>;
  friend class SendCase<T>;
  template <typename Case>
  friend struct internal::ChanCaseKind;

  bool ReceiveNow(std::optional<T>& out) {
    if (count_ > 0) {
      out = Pop();
      if (auto* sender = static_cast<SendCase<T>*>(senders_.ClaimFront())) {
        Push(std::move(sender->value));
        sender->delivered = true;
        sender->Fire();
      }
      return true;
    }
    if (auto* sender = static_cast<SendCase<T>*>(senders_.ClaimFront())) {
      out = std::move(sender->value);
      sender->delivered = true;
      sender->Fire();
      return true;
    }
    return closed_;
  }

  bool SendNow(SendCase<T>& send) {
    if (closed_) return true;
    if (auto* receiver = static_cast<RecvCase<T>*>(receivers_.ClaimFront())) {
      receiver->value = std::move(send.value);
      send.delivered = true;
      receiver->Fire();
      return true;
    }
    if (count_ < ring_.size()) {
      Push(std::move(send.value));
      send.delivered = true;
      return true;
    }
    return false;
  }

  void Push(T value) {
    ring_[(head_ + count_) % ring_.size()] = std::move(value);
    ++count_;
  }
  T Pop() {
    T value = std::move(*ring_[head_]);
    ring_[head_].reset();
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return value;
  }

  BlockingMutex mutex_;
  std::vector<std::optional<T>> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool closed_ = false;
  internal::WaitList receivers_;
  internal::WaitList senders_;
};

}  // namespace sb::async
