#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>

namespace sb::async {

// Holds one waiting coroutine's completion handler without allocating, and
// resumes it through its own executor so a waker never runs it inline.
class Completion {
 public:
  Completion() = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { Reset(); }

  template <typename Handler>
  void Set(Handler&& handler) {
    using H = std::decay_t<Handler>;
    static_assert(sizeof(H) <= kSize && alignof(H) <= alignof(std::max_align_t));
    new (storage_) H(std::forward<Handler>(handler));
    post_ = [](void* p) {
      H* stored = static_cast<H*>(p);
      H handler(std::move(*stored));
      stored->~H();
      asio::post(std::move(handler));
    };
    destroy_ = [](void* p) { static_cast<H*>(p)->~H(); };
  }

  // Posts the handler and empties this completion.
  void Post() {
    auto post = std::exchange(post_, nullptr);
    destroy_ = nullptr;
    post(storage_);
  }

 private:
  // A coroutine's handler is one pointer to its task; every waiting frame
  // holds this storage, so it is no larger than that needs.
  static constexpr std::size_t kSize = 2 * sizeof(void*);

  void Reset() {
    if (destroy_) std::exchange(destroy_, nullptr)(storage_);
    post_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char storage_[kSize];
  void (*post_)(void*) = nullptr;
  void (*destroy_)(void*) = nullptr;
};

}  // namespace sb::async
