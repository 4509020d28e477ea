#pragma once

#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>

namespace sb::ipc {

// Sends the replies that connections hold back for the end of their read,
// should the read wait instead: a broker may take its time over a line, and
// what it already answered must not wait with it. The release runs once the
// io_context has run what was ready; one post serves every connection that
// held replies meanwhile, so a busy service posts once per turn, not once per
// reply. One per io_context, which all of its connections share; like the
// outboxes it serves, it is used on the io_context's one thread.
class HeldRelease final : public asio::execution_context::service {
 public:
  // What a connection holds back.
  class Held {
   public:
    // Sends what is still held back.
    virtual void Release() = 0;

   protected:
    ~Held() = default;
  };

  static asio::execution_context::id id;

  explicit HeldRelease(asio::execution_context& context) : asio::execution_context::service(context) {}
  // The one of the io_context that `executor` runs on. The release is posted
  // through the executor it was first asked for with.
  static HeldRelease& Of(const asio::any_io_executor& executor);

  // `held` is released at the next release, unless it has gone by then.
  void Due(std::weak_ptr<Held> held);

 private:
  void shutdown() override {
    due_.clear();
    executor_ = {};
  }
  void release();

  std::vector<std::weak_ptr<Held>> due_;
  std::vector<std::weak_ptr<Held>> releasing_;
  asio::any_io_executor executor_;
  bool posted_ = false;
};

}  // namespace sb::ipc
