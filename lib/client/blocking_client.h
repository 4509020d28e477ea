#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/client/client.h"

namespace sb::client {

// The client for programs that run no io_context: each call waits for its
// operation and returns its result.
//
// It runs the coroutine client on a thread of its own rather than a
// synchronous socket: the connection is read while the caller does other
// things, so pongs, replies and messages are taken as they come and the
// service never sees a reader that stopped; time-outs, the bounds and the
// errors are the very ones of the coroutine client. One thread per client,
// which a program with many connections avoids by running an io_context.
// A client is used from one thread at a time.
class BlockingClient final {
 public:
  // A client that is not connected: every operation fails as closed.
  BlockingClient();
  BlockingClient(BlockingClient&&) noexcept;
  BlockingClient& operator=(BlockingClient&&) noexcept;
  // Closes the connection and ends the client's thread.
  ~BlockingClient();

  static Result<BlockingClient> Connect(const std::string& host, std::uint16_t port, const std::string& name = {},
                                        ConnectOptions options = {});

  const Greeting& greeting() const;
  ClientError Send(ipc::Command command, std::optional<ipc::Data> data = std::nullopt);
  Result<Duration> Ping(Duration timeout = kNoTimeout);
  Result<ipc::Payload> Call(ipc::Command command, std::optional<ipc::Data> data, Duration timeout = kNoTimeout);
  Result<ipc::Payload> Receive(Duration timeout = kNoTimeout);
  void Close();

 private:
  class Runner;
  explicit BlockingClient(std::unique_ptr<Runner> runner);

  std::unique_ptr<Runner> runner_;
};

}  // namespace sb::client
