#pragma once

#include <asio/ip/tcp.hpp>

#include "lib/infrastructure/errors/error.h"

namespace sb::ipc::tcp {

// Keep-alive on an accepted socket: enabled, 300 s idle, probes every 30 s, 9 probes.
Error SetKeepAlive(asio::ip::tcp::socket& socket);

}  // namespace sb::ipc::tcp
