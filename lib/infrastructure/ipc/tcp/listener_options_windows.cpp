#include "lib/infrastructure/ipc/tcp/listener_options.h"

#include <winsock2.h>

namespace sb::ipc::tcp {

// On Windows SO_REUSEADDR would let a second socket bind a port that is in
// use; a listener bound without it may still rebind over TIME_WAIT, and
// SO_EXCLUSIVEADDRUSE also keeps others from sharing the port.
void SetListenerPortOptions(asio::ip::tcp::acceptor& listener, std::error_code& error) {
  using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  listener.set_option(ExclusiveAddressUse(true), error);
}

}  // namespace sb::ipc::tcp
