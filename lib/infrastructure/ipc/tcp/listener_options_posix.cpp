#include "lib/infrastructure/ipc/tcp/listener_options.h"

namespace sb::ipc::tcp {

// Here SO_REUSEADDR only passes over connections still in TIME_WAIT.
void SetListenerPortOptions(asio::ip::tcp::acceptor& listener, std::error_code& error) {
  listener.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
}

}  // namespace sb::ipc::tcp
