/*
 * Opens sockets with the listener's protocol and closes them together on return, when the vector
 * is destroyed.
 */
#include "lib/infrastructure/asio_internals/socket_state_run.h"

#include <new>
#include <vector>

#include "lib/infrastructure/asio_internals/asio_internals.h"

namespace sb::asio_internals {

std::size_t MakeSocketStateRun(asio::ip::tcp::acceptor& listener, std::size_t count) {
  if (!kVerified) return 0;
  std::error_code error;
  const asio::ip::tcp protocol = listener.local_endpoint(error).protocol();
  // Holding them all open matters: closing each in turn would let the next one reuse the same
  // pooled state.
  std::vector<asio::ip::tcp::socket> run;
  std::size_t made = 0;
  try {
    run.reserve(count);
    for (; made < count; ++made) {
      run.emplace_back(listener.get_executor()).open(protocol, error);
      if (error) break;
    }
  } catch (const std::bad_alloc&) {
  }
  return made;
}

}  // namespace sb::asio_internals
