#pragma once

#include <cstddef>

#include <asio/ip/tcp.hpp>

namespace sb::asio_internals {

// Asio's reactor keeps each socket's state in a pool when the socket
// closes, for the next socket to take. This opens `count` sockets on
// `listener`'s executor and closes them again, so that the next sockets take
// states made together, which the heap places side by side. Short of
// descriptors or memory, it makes fewer. Returns how many it made; on an
// Asio whose internals are not verified, makes none.
std::size_t MakeSocketStateRun(asio::ip::tcp::acceptor& listener, std::size_t count);

}  // namespace sb::asio_internals
