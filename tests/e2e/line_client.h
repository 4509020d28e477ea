#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "lib/infrastructure/errors/error.h"

namespace sb::e2e {

// A blocking raw line client for the tests that send bytes no client would
// send: one TCP connection where every wait has a time-out. Each call runs
// the client's own io_context until the operation ends, so no thread is
// involved.
class LineClient final {
 public:
  using Duration = std::chrono::steady_clock::duration;

  struct LineRead final {
    std::string line;  // with its "\n"
    Error error;       // IsEndOfStream when the peer closed, IsTimeout when no line came
  };

  // Connects to the first address of `host` that accepts.
  Error Connect(const std::string& host, std::uint16_t port, Duration timeout);
  // Writes every byte of `bytes`; a line must bring its own "\n".
  Error Write(std::string_view bytes, Duration timeout);
  LineRead ReadLine(Duration timeout);

  asio::ip::tcp::endpoint LocalEndpoint() const;
  asio::ip::tcp::endpoint RemoteEndpoint() const;

 private:
  // Runs the operation that `start` begins; a time-out closes the socket.
  template <class Start>
  Error RunFor(Duration timeout, Start start);

  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::string pending_;
};

}  // namespace sb::e2e
