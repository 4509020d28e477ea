#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "lib/infrastructure/async/blocking_mutex.h"
#include "lib/infrastructure/async/chan.h"
#include "lib/infrastructure/async/spawn.h"

namespace sb::async {

template <typename T>
using ListenerChannel = std::shared_ptr<Chan<T>>;

namespace internal {
template <typename T>
class fanOut;
}  // namespace internal

// One subscription: the queue to receive from and the action that ends it.
template <typename T>
class Subscription {
 public:
  Subscription(ListenerChannel<T> queue, std::shared_ptr<internal::fanOut<T>> fan_out)
      : queue_(std::move(queue)), fan_out_(std::move(fan_out)) {}

  Chan<T>& Queue() const { return *queue_; }
  // Returns once the serving task has taken the cancellation; the queue is
  // closed by then. Calling it again changes nothing.
  asio::awaitable<void> Unsubscribe() const { return fan_out_->Unsubscribe(queue_); }

 private:
  ListenerChannel<T> queue_;
  std::shared_ptr<internal::fanOut<T>> fan_out_;
};

template <typename T>
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual asio::awaitable<Subscription<T>> Subscribe() = 0;
};

template <typename T>
class ChannelDispatcher : public ChannelSink<T> {
 public:
  // Returns once the serving task has taken the value, before any subscriber has it.
  virtual asio::awaitable<void> Publish(T value) = 0;
};

template <typename T>
class ClosableChannelDispatcher : public ChannelDispatcher<T> {
 public:
  virtual void Close() = 0;
};

namespace internal {

// Fans a dispatcher's source channel out to its subscribers: takes values,
// subscriptions and cancellations one at a time on its own task and hands
// each value to every listener. The task runs while there is something to take.
template <typename T>
class fanOut final : public std::enable_shared_from_this<fanOut<T>> {
 public:
  fanOut(asio::any_io_executor executor, std::shared_ptr<Chan<T>> source)
      : executor_(std::move(executor)), source_(std::move(source)) {}

  asio::awaitable<Subscription<T>> Subscribe() {
    auto queue = Chan<T>::Make();
    if (!co_await HandOver(add_listener_, queue)) queue->Close();  // the dispatcher is closed
    co_return Subscription<T>(std::move(queue), this->shared_from_this());
  }

  asio::awaitable<void> Unsubscribe(ListenerChannel<T> queue) {
    co_await HandOver(remove_listener_, std::move(queue));
  }

  // Hands a value to the serving task; false once the dispatcher is closed.
  // Out of memory, the dispatcher ends as if closed, and the exception goes
  // on: the serving task could be left waiting for a hand-over that never
  // comes, and its listeners for a value that never comes. A dispatcher
  // serves one part, such as one connection: the rest goes on.
  template <typename V>
  asio::awaitable<bool> HandOver(Chan<V>& to, V value) {
    try {
      expectWork();
      co_return co_await to.Send(std::move(value));
    } catch (const std::bad_alloc&) {
      endOutOfMemory();
      throw;
    }
  }

  // Nothing more is served: the source and every queue are closed, so that
  // whoever waits on them sees the end.
  void endOutOfMemory() {
    source_->Close();
    {
      std::lock_guard lock(serving_mutex_);
      closed_ = true;
      serving_ = false;
    }
    closeAll();
  }

  // Called before each hand-over to the serving task, which then takes it.
  void expectWork() {
    {
      std::lock_guard lock(serving_mutex_);
      ++pending_;
      if (serving_ || closed_) return;
      serving_ = true;
    }
    // Outside the lock: co_spawn may start the task right here.
    Spawn(executor_, serve(this->shared_from_this()));
  }

  // The source is closed: the serving task ends the listeners, or, when none
  // runs, this does it at once.
  void sourceClosed() {
    std::lock_guard lock(serving_mutex_);
    closed_ = true;
    if (serving_) {
      ++pending_;
    } else {
      closeAll();
    }
  }

  // Runs only while hand-overs are expected, so an idle dispatcher holds no task.
  static asio::awaitable<void> serve(std::shared_ptr<fanOut> self) {
    try {
      while (self->takeWork()) {
        if (!co_await self->serveOne()) co_return self->closeAll();
      }
    } catch (const std::bad_alloc&) {
      self->endOutOfMemory();
    }
  }

 private:
  // Takes one hand-over; false once the dispatcher is closed, which closes
  // the source or, out of memory, every queue it takes from.
  asio::awaitable<bool> serveOne() {
    RecvCase<T> value(*source_);
    RecvCase<ListenerChannel<T>> removal(remove_listener_);
    RecvCase<ListenerChannel<T>> addition(add_listener_);
    switch (co_await Select(value, removal, addition)) {
      case 0:
        if (!value.value) co_return false;
        broadcastValue(std::move(*value.value));
        break;
      case 1:
        if (!removal.value) co_return false;
        removeListenerChannel(*removal.value);
        break;
      default:
        if (!addition.value) co_return false;
        addListenerChannel(std::move(*addition.value));
        break;
    }
    co_return true;
  }

  bool takeWork() {
    std::lock_guard lock(serving_mutex_);
    if (pending_ == 0) {
      serving_ = false;
      return false;
    }
    --pending_;
    return true;
  }

  // A listener that finds no room is closed at once, as the dispatcher then is.
  void addListenerChannel(ListenerChannel<T> queue) {
    std::unique_lock lock(mutex_);
    try {
      listeners_.push_back(queue);
    } catch (const std::bad_alloc&) {
      queue->Close();
      throw;
    }
  }

  // Moves the last listener into the removed one's place.
  void removeListenerChannel(const ListenerChannel<T>& queue) {
    std::unique_lock lock(mutex_);
    for (auto& listener : listeners_) {
      if (listener != queue) continue;
      listener = std::move(listeners_.back());
      listeners_.pop_back();
      queue->Close();
      return;
    }
  }

  // A listener that is waiting takes the value at once; for any other a
  // delivery task waits, so nobody is held up by a slow subscriber.
  void broadcastValue(const T& value) {
    std::shared_lock lock(mutex_);
    for (const auto& listener : listeners_) {
      T copy = value;
      if (listener->TrySend(copy) == TryResult::kWouldBlock) {
        Spawn(executor_, deliver(listener, std::move(copy)));
      }
    }
  }

  // A closed listener just ends the delivery; one that cannot be given the
  // value for want of memory is closed, so that it does not wait for it.
  static asio::awaitable<void> deliver(ListenerChannel<T> listener, T value) {
    try {
      co_await listener->Send(std::move(value));
    } catch (const std::bad_alloc&) {
      listener->Close();
    }
  }

  // Nothing is taken from the subscription queues any more: later
  // subscriptions get a closed queue, later cancellations return at once.
  void closeAll() {
    std::unique_lock lock(mutex_);
    for (auto& listener : listeners_) listener->Close();
    add_listener_.Close();
    remove_listener_.Close();
  }

  asio::any_io_executor executor_;
  std::shared_ptr<Chan<T>> source_;
  std::vector<ListenerChannel<T>> listeners_;
  Chan<ListenerChannel<T>> add_listener_;
  Chan<ListenerChannel<T>> remove_listener_;
  BlockingSharedMutex mutex_;
  BlockingMutex serving_mutex_;  // guards the three below
  std::size_t pending_ = 0;  // hand-overs the serving task has still to take
  bool serving_ = false;
  bool closed_ = false;
};

template <typename T>
class channelDispatcher final : public ClosableChannelDispatcher<T> {
 public:
  channelDispatcher(std::shared_ptr<Chan<T>> channel, std::shared_ptr<fanOut<T>> fan_out)
      : channel_(std::move(channel)), fan_out_(std::move(fan_out)) {}
  // Once no holder is left, nobody can publish: the serving task ends and releases the listeners.
  ~channelDispatcher() override { Close(); }

  void Close() override {
    channel_->Close();
    fan_out_->sourceClosed();
  }
  asio::awaitable<void> Publish(T value) override { co_await fan_out_->HandOver(*channel_, std::move(value)); }
  asio::awaitable<Subscription<T>> Subscribe() override { return fan_out_->Subscribe(); }

 private:
  std::shared_ptr<Chan<T>> channel_;
  std::shared_ptr<fanOut<T>> fan_out_;
};

template <typename T>
std::shared_ptr<fanOut<T>> newFanOut(asio::any_io_executor executor, std::shared_ptr<Chan<T>> source) {
  return std::make_shared<fanOut<T>>(std::move(executor), std::move(source));
}

}  // namespace internal

template <typename T>
std::shared_ptr<ClosableChannelDispatcher<T>> NewChannelDispatcher(asio::any_io_executor executor) {
  auto source = Chan<T>::Make();
  auto fan_out = internal::newFanOut<T>(std::move(executor), source);
  return std::make_shared<internal::channelDispatcher<T>>(std::move(source), std::move(fan_out));
}

}  // namespace sb::async
