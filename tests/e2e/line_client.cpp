/*
 * Turns asio's asynchronous operations into blocking calls with a time-out. Connect, Write and
 * ReadLine each give RunFor a lambda that starts one operation with the handler it is passed;
 * RunFor then runs the io_context on the calling thread and maps the outcome to an Error. Bytes
 * that arrive beyond a line stay in pending_ for the next ReadLine.
 */
#include "tests/e2e/line_client.h"

#include <optional>
#include <string>

#include <asio/connect.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

namespace sb::e2e {

template <class Start>
Error LineClient::RunFor(Duration timeout, Start start) {
  std::optional<asio::error_code> outcome;
  // The previous run left the io_context stopped when it ran out of work, and it would run nothing
  // more without a restart.
  io_.restart();
  start([&outcome](const asio::error_code& error, auto&&...) { outcome = error; });
  io_.run_for(timeout);
  if (!outcome) {
    // Closing ends the operation at once; its handler must run before `outcome` goes.
    asio::error_code ignored;
    socket_.close(ignored);
    io_.restart();
    io_.run();
    return Error("timed out", Error::Kind::kTimeout);
  }
  if (*outcome == asio::error::eof) return Error("connection closed", Error::Kind::kEndOfStream);
  if (*outcome) return Error(outcome->message());
  return {};
}

Error LineClient::Connect(const std::string& host, std::uint16_t port, Duration timeout) {
  asio::error_code resolve_error;
  asio::ip::tcp::resolver resolver(io_);
  const auto endpoints = resolver.resolve(host, std::to_string(port), resolve_error);
  if (resolve_error) return Error(resolve_error.message());
  return RunFor(timeout, [&](auto handler) { asio::async_connect(socket_, endpoints, handler); });
}

Error LineClient::Write(std::string_view bytes, Duration timeout) {
  return RunFor(timeout, [&](auto handler) {
    asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), handler);
  });
}

LineClient::LineRead LineClient::ReadLine(Duration timeout) {
  Error error = RunFor(timeout, [&](auto handler) {
    asio::async_read_until(socket_, asio::dynamic_buffer(pending_), '\n', handler);
  });
  if (error) return {std::string(), error};
  // The read may have gone past the newline. With "a\nb" pending, end is 2: "a\n" is returned and
  // "b" stays for the next call.
  const auto end = pending_.find('\n') + 1;
  LineRead read{pending_.substr(0, end), {}};
  pending_.erase(0, end);
  return read;
}

asio::ip::tcp::endpoint LineClient::LocalEndpoint() const {
  asio::error_code ignored;
  return socket_.local_endpoint(ignored);
}

asio::ip::tcp::endpoint LineClient::RemoteEndpoint() const {
  asio::error_code ignored;
  return socket_.remote_endpoint(ignored);
}

}  // namespace sb::e2e
