#include "lib/infrastructure/ipc/tcp/server.h"

#include <atomic>
#include <limits>
#include <new>

#include <asio/ip/v6_only.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/infrastructure/async/operation_memory.h"
#include "lib/infrastructure/async/spawn.h"
#include "lib/infrastructure/ipc/tcp/listener_options.h"
#include "lib/infrastructure/ipc/tcp/keep_alive.h"
#include "lib/infrastructure/memory/socket_states.h"

namespace sb::ipc::tcp {
namespace {

using asio::ip::tcp;
using Listener = std::shared_ptr<tcp::acceptor>;

// Long enough not to spin while the shortage lasts, short enough to greet
// the next client soon after it ends.
constexpr std::chrono::milliseconds kShortagePause{100};
// More than an accept operation of asio's takes.
constexpr std::size_t kAcceptOperation = 512;

// Out of file descriptors or memory: the shortage passes as clients leave.
bool isResourceShortage(const std::error_code& error) {
  return error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

// The endpoint for a host text; the empty host is every interface, on both
// IPv4 and IPv6 when the machine has IPv6.
std::pair<tcp::endpoint, Error> listenEndpoint(const std::string& host, std::uint64_t port) {
  if (port > std::numeric_limits<std::uint16_t>::max()) {
    return {{}, Error("listen tcp: address " + std::to_string(port) + ": invalid port")};
  }
  if (host.empty()) return {tcp::endpoint(tcp::v6(), static_cast<std::uint16_t>(port)), Error()};
  std::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) return {{}, Error("listen tcp: lookup " + host + ": " + error.message())};
  return {tcp::endpoint(address, static_cast<std::uint16_t>(port)), Error()};
}

Error openListener(tcp::acceptor& listener, tcp::endpoint endpoint, bool anyInterface) {
  std::error_code error;
  listener.open(endpoint.protocol(), error);
  if (error && anyInterface) {  // no IPv6 here: every IPv4 interface
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
    listener.open(endpoint.protocol(), error);
  }
  if (!error && endpoint.protocol() == tcp::v6() && anyInterface) {
    listener.set_option(asio::ip::v6_only(false), error);
  }
  if (!error) SetListenerPortOptions(listener, error);
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  if (error) return Error("listen tcp " + FormatAddress(endpoint) + ": " + error.message());
  return Error();
}

std::string address(const std::string& host, std::uint64_t port) { return host + ":" + std::to_string(port); }

class server final : public execution::FlowBase<server, Server> {
 public:
  server(std::shared_ptr<Hub> hub, BrokerFactory handlerFactory, std::string host, std::uint64_t port,
         std::shared_ptr<memory::ClientMemory> clientMemory, std::shared_ptr<Directory> directory)
      : hub_(std::move(hub)),
        handler_factory_(std::move(handlerFactory)),
        host_(std::move(host)),
        port_(port),
        client_memory_(std::move(clientMemory)),
        directory_(std::move(directory)) {}

 private:
  asio::awaitable<void> Run() override {
    const auto self = shared_from_this();
    const logging::Logger logger = Logger();
    logger.Info().Str("addr", address(host_, port_)).Msg("Listening");
    auto listener = std::make_shared<tcp::acceptor>(Lifecycle()->Executor());
    const auto [endpoint, badAddress] = listenEndpoint(host_, port_);
    const Error error = badAddress ? badAddress : openListener(*listener, endpoint, host_.empty());
    if (error) {
      logger.Error().Err(error).Msg("Error listening on server");
      co_await Lifecycle()->Error()->Publish(error);
      co_return closeTcpServer(logger, nullptr);
    }
    async::Spawn(Lifecycle()->Executor(), listen(listener));
    co_await execution::WaitForStopRequest(StopRequest());
    logger.Info().Msg("Stopping socket server");
    closeTcpServer(logger, listener);
  }

  static void closeTcpServer(const logging::Logger& logger, const Listener& listener) {
    if (!listener) return logger.Info().Msg("socket server already closed");
    std::error_code error;
    listener->close(error);
    if (error) logger.Error().Err(Error(error.message())).Msg("Error closing socket socket file");
  }

  // A shortage of descriptors or memory pauses the loop and is logged once,
  // when it begins; any other error ends the loop. Memory that runs out in
  // the loop itself is such a shortage.
  asio::awaitable<void> listen(Listener listener) {
    const auto self = shared_from_this();
    const auto shared = std::make_shared<const ConnectionShared>(ConnectionShared{Logger(), client_memory_, directory_});
    const logging::Logger& logger = shared->logger;
    bool shortOfResources = false;
    for (;;) {
      std::error_code error;
      try {
        error = co_await acceptNext(*listener, shared, shortOfResources);
      } catch (const std::bad_alloc&) {
        error = asio::error::no_memory;
      }
      if (error && isResourceShortage(error)) {
        if (!shortOfResources) logPaused(logger, error);
        shortOfResources = true;
        co_await pauseEvenOutOfMemory();
        continue;
      }
      if (error) co_return logger.Warn().Msg("Stopped accepting connections");
    }
  }

  // Accepts one connection and starts it. The accept's operation takes its
  // memory where a failure would end the process: it is taken beforehand.
  asio::awaitable<std::error_code> acceptNext(tcp::acceptor& listener,
                                              const std::shared_ptr<const ConnectionShared>& shared,
                                              bool& shortOfResources) {
    const logging::Logger& logger = shared->logger;
    socket_states_.MakeRoomFor(listener, directory_->Size());
    std::error_code error;
    tcp::endpoint peer;
    async::ReserveOperationMemory(kAcceptOperation);
    tcp::socket socket = co_await listener.async_accept(peer, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return error;
    if (shortOfResources) logger.Info().Msg("Accepting connections again");
    shortOfResources = false;
    if (Error keepAlive = SetKeepAlive(socket)) logger.Warn().Err(keepAlive).Msg("Failed to set keep alive config");
    start(std::move(socket), peer, shared);
    co_return std::error_code();
  }

  static void logPaused(const logging::Logger& logger, const std::error_code& error) noexcept {
    try {
      logger.Warn().Err(Error(error.message())).Msg("Accepting connections paused");
    } catch (const std::bad_alloc&) {
    }
  }

  // With no memory for a timer, the loop tries again at once.
  static asio::awaitable<void> pauseEvenOutOfMemory() {
    try {
      co_await pause(kShortagePause);
    } catch (const std::bad_alloc&) {
    }
  }

  // A connection whose start runs out of memory ends alone: the socket
  // closes as the exception leaves, and the loop accepts the next one.
  void start(tcp::socket socket, const tcp::endpoint& peer, const std::shared_ptr<const ConnectionShared>& shared) {
    std::shared_ptr<Connection> connection;
    try {
      connection = NewServerConnection(hub_, std::move(socket), peer, handler_factory_, Lifecycle(), shared);
      async::Spawn(Lifecycle()->Executor(), serve(hub_, connection));
    } catch (const std::bad_alloc&) {
      logStartFailed(shared->logger, peer);
      abandon(connection);
    }
  }

  // Its broker has started: nothing else would end it. Logged when even
  // that finds no memory.
  static void abandon(const std::shared_ptr<Connection>& connection) noexcept {
    if (!connection) return;
    try {
      connection->Abandon();
    } catch (const std::bad_alloc&) {
      connection->Logger().Error().Msg("Out of memory ending a connection");
    }
  }

  static void logStartFailed(const logging::Logger& logger, const tcp::endpoint& peer) noexcept {
    try {
      logger.Error().Str("client", FormatAddress(peer)).Msg("Out of memory starting a connection, closing it");
    } catch (const std::bad_alloc&) {
    }
  }

  static asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // The registering task goes on as the write pump, so a client costs two tasks.
  // Memory that runs out before both pumps run ends this connection alone:
  // both pumps' frames are made before either runs.
  static asio::awaitable<void> serve(std::shared_ptr<Hub> hub, std::shared_ptr<Connection> connection) {
    std::shared_ptr<Session> session;
    asio::awaitable<void> writing;
    try {
      co_await hub->Register(connection);
      session = std::make_shared<Session>(hub, connection);
      writing = connection->WritePump();
      async::Spawn(co_await asio::this_coro::executor, readPump(session, connection->ReadPump()));
    } catch (const std::bad_alloc&) {
      connection->Logger().Error().Msg("Out of memory starting a connection, closing it");
      session.reset();
    }
    if (!session) {
      if (auto supervising = superviseEvenOutOfMemory(hub, connection); supervising.valid()) {
        co_await std::move(supervising);
      }
      co_return;
    }
    co_await std::move(writing);
    connection->Logger().Debug().Msg("Write pump done");
    if (auto supervising = pumpEnded(*session); supervising.valid()) co_await std::move(supervising);
  }

  // One client's pumps; the one that ends last supervises the rest.
  struct Session {
    Session(std::shared_ptr<Hub> h, std::shared_ptr<Connection> c) : hub(std::move(h)), connection(std::move(c)) {}
    const std::shared_ptr<Hub> hub;
    const std::shared_ptr<Connection> connection;
    std::atomic<int> pumps_running{2};
  };

  static asio::awaitable<void> readPump(std::shared_ptr<Session> session, asio::awaitable<void> reading) {
    co_await std::move(reading);
    session->connection->Logger().Debug().Msg("Read pump done");
    if (auto supervising = pumpEnded(*session); supervising.valid()) co_await std::move(supervising);
  }

  // The supervisor, once the last of the pumps has ended; none before.
  static asio::awaitable<void> pumpEnded(Session& session) noexcept {
    if (session.pumps_running.fetch_sub(1) != 1) return {};
    return superviseEvenOutOfMemory(session.hub, session.connection);
  }

  // A supervisor that runs out of memory, even for its own frame, leaves
  // what is left of its connection to the service's stop, and gives none;
  // the service goes on.
  static asio::awaitable<void> superviseEvenOutOfMemory(std::shared_ptr<Hub> hub,
                                                        std::shared_ptr<Connection> connection) noexcept {
    try {
      return supervise(std::move(hub), connection);
    } catch (const std::bad_alloc&) {
      connection->Logger().Error().Msg("Out of memory ending a connection");
      return {};
    }
  }

  // A close that runs out of memory still lets the connection go: it would
  // hold its memory for good.
  static asio::awaitable<void> supervise(std::shared_ptr<Hub> hub, std::shared_ptr<Connection> connection) {
    try {
      const logging::Logger logger = connection->Logger();
      logger.Debug().Msg("Unregistering client");
      hub->Unregister(connection);
      logger.Debug().Msg("Client unregistered. Closing client");
      co_await connection->Close();
      logger.Debug().Msg("Client closed");
    } catch (const std::bad_alloc&) {
      connection->Logger().Error().Msg("Out of memory ending a connection");
    }
    try {
      co_await connection->Release();
    } catch (const std::bad_alloc&) {
      abandon(connection);
    }
  }

  const std::shared_ptr<Hub> hub_;
  const BrokerFactory handler_factory_;
  const std::string host_;
  const std::uint64_t port_;
  const std::shared_ptr<memory::ClientMemory> client_memory_;
  const std::shared_ptr<Directory> directory_;
  memory::SocketStates socket_states_;
};

}  // namespace

std::shared_ptr<Server> NewServer(std::shared_ptr<Hub> hub, BrokerFactory handlerFactory,
                                  const std::string& host, std::uint64_t port,
                                  std::shared_ptr<execution::Lifecycle> lifecycle,
                                  std::shared_ptr<memory::ClientMemory> clientMemory,
                                  std::shared_ptr<Directory> directory) {
  logging::Logger logger = logging::NewLogger("tcp_server").With("addr", address(host, port));
  return server::Make(std::move(logger), std::move(lifecycle), std::move(hub), std::move(handlerFactory), host, port,
                      std::move(clientMemory), std::move(directory));
}

}  // namespace sb::ipc::tcp
