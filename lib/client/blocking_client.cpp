/*
 * Turns coroutine operations into calls that wait. A connected object owns a runner whose one
 * thread runs the io_context; operations are spawned there while the caller blocks on a future. An
 * object without a runner, such as one moved from, has no thread and its calls return at once.
 */
#include "lib/client/blocking_client.h"

#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

namespace sb::client {
namespace {

ClientError NotConnected() { return {ErrorCode::kClosed, "the client is not connected"}; }

}  // namespace

// The io_context, the thread that runs it and the client that lives on it.
class BlockingClient::Runner final {
 public:
  Runner() : thread_([this] { io_.run(); }) {}
  // The close is queued while the work guard still keeps run() going; with the guard released
  // first, run() could return and leave the close undone. The join then waits until the context
  // has no work left.
  ~Runner() {
    asio::post(io_, [this] { client_.Close(); });
    work_.reset();
    thread_.join();
  }

  // Runs `operation` on the client's thread and waits for its result.
  template <typename T>
  T Run(asio::awaitable<T> operation) {
    // An exception that leaves the operation is thrown again by get(). Called on the client's own
    // thread, this would wait forever, as that thread has to run the operation.
    return asio::co_spawn(io_, std::move(operation), asio::use_future).get();
  }

  asio::io_context& Io() { return io_; }
  Client& TheClient() { return client_; }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  Client client_;
  // Declared last so that it starts once the context, the guard and the client exist; without the
  // guard, run() could return at once for lack of work.
  std::thread thread_;
};

BlockingClient::BlockingClient() = default;
BlockingClient::BlockingClient(std::unique_ptr<Runner> runner) : runner_(std::move(runner)) {}
BlockingClient::BlockingClient(BlockingClient&&) noexcept = default;
// Assigning over a connected client destroys its runner, so this waits for the old thread to end.
BlockingClient& BlockingClient::operator=(BlockingClient&&) noexcept = default;
BlockingClient::~BlockingClient() = default;

Result<BlockingClient> BlockingClient::Connect(const std::string& host, std::uint16_t port, const std::string& name,
                                               ConnectOptions options) {
  auto runner = std::make_unique<Runner>();
  auto [client, error] = runner->Run(client::Connect(runner->Io(), host, port, name, options));
  if (error) return Result<BlockingClient>{BlockingClient(), std::move(error)};
  // Handed over on the client's thread: the read task may be running there.
  runner->Run([](Client& slot, Client connected) -> asio::awaitable<int> {
    slot = std::move(connected);
    co_return 0;
  }(runner->TheClient(), std::move(client)));
  return Result<BlockingClient>{BlockingClient(std::move(runner)), {}};
}

const Greeting& BlockingClient::greeting() const {
  static const Greeting kNone;
  return runner_ ? runner_->TheClient().greeting() : kNone;
}

ClientError BlockingClient::Send(ipc::Command command, std::optional<ipc::Data> data) {
  if (!runner_) return NotConnected();
  return runner_->Run(runner_->TheClient().Send(command, std::move(data)));
}

Result<Duration> BlockingClient::Ping(Duration timeout) {
  if (!runner_) return {{}, NotConnected()};
  return runner_->Run(runner_->TheClient().Ping(timeout));
}

Result<ipc::Payload> BlockingClient::Call(ipc::Command command, std::optional<ipc::Data> data, Duration timeout) {
  if (!runner_) return {{}, NotConnected()};
  return runner_->Run(runner_->TheClient().Call(command, std::move(data), timeout));
}

Result<ipc::Payload> BlockingClient::Receive(Duration timeout) {
  if (!runner_) return {{}, NotConnected()};
  return runner_->Run(runner_->TheClient().Receive(timeout));
}

// The runner and its thread stay until destruction, so later calls still go to the closed client.
void BlockingClient::Close() {
  if (!runner_) return;
  runner_->Run([](Client& client) -> asio::awaitable<int> {
    client.Close();
    co_return 0;
  }(runner_->TheClient()));
}

}  // namespace sb::client
