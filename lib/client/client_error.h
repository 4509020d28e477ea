#pragma once

#include <string>
#include <utility>

namespace sb::client {

// Every way a client's operation can fail, so that a caller can tell a dead
// connection from a slow service or from a service that said no.
enum class ErrorCode {
  kNone,
  kConnect,         // no TCP connection could be made
  kGreeting,        // the first line was missing or was no greeting
  kLineTooLong,     // the peer sent a line longer than a 16 MiB document's text
  kBadLine,         // the peer sent a line that is not base64 of a payload's BSON
  kConnectionLost,  // the peer or the network ended the connection
  kTimeout,         // no answer within the time given; the connection goes on
  kClosed,          // the client was closed
  kService,         // a call's reply carried an `error` field, whose text this holds
  kBadPayload,      // what was to be sent cannot be encoded as one line
};

// An error as a value: empty (false) means success.
class ClientError final {
 public:
  ClientError() = default;
  ClientError(ErrorCode code, std::string text) : code_(code), text_(std::move(text)) {}

  explicit operator bool() const { return code_ != ErrorCode::kNone; }
  ErrorCode Code() const { return code_; }
  const std::string& Text() const { return text_; }

 private:
  ErrorCode code_ = ErrorCode::kNone;
  std::string text_;
};

// A value, or the error that kept it from being made.
template <typename T>
struct Result final {
  T value{};
  ClientError error;
};

}  // namespace sb::client
