#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace sb {

// An error as a value: empty means success. Copies share the text, so
// passing an error through channels costs one reference count.
class Error {
 public:
  enum class Kind { kOther, kEndOfStream, kTimeout };

  Error() = default;
  explicit Error(std::string text, Kind kind = Kind::kOther)
      : state_(std::make_shared<const State>(State{std::move(text), kind})) {}

  explicit operator bool() const { return state_ != nullptr; }
  std::string_view Text() const { return state_ ? std::string_view(state_->text) : std::string_view(); }
  bool IsEndOfStream() const { return state_ && state_->kind == Kind::kEndOfStream; }
  bool IsTimeout() const { return state_ && state_->kind == Kind::kTimeout; }

  friend bool operator==(const Error& a, const Error& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::string text;
    Kind kind;
  };
  std::shared_ptr<const State> state_;
};

}  // namespace sb
