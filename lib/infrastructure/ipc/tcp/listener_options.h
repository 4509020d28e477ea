#pragma once

#include <asio/ip/tcp.hpp>

namespace sb::ipc::tcp {

// Before bind: a restarted service can listen again at once, while a port
// that another socket listens on stays refused.
void SetListenerPortOptions(asio::ip::tcp::acceptor& listener, std::error_code& error);

}  // namespace sb::ipc::tcp
