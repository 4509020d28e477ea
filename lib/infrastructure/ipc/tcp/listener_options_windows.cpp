#include "lib/infrastructure/ipc/tcp/listener_options.h"

#include <winsock2.h>

#include <cstddef>

namespace sb::ipc::tcp {
namespace {

// SO_EXCLUSIVEADDRUSE turned on, as a socket option that asio can set: asio
// has no public class for it.
class ExclusiveAddressUse final {
 public:
  template <class Protocol>
  int level(const Protocol&) const {
    return SOL_SOCKET;
  }
  template <class Protocol>
  int name(const Protocol&) const {
    return SO_EXCLUSIVEADDRUSE;
  }
  template <class Protocol>
  const void* data(const Protocol&) const {
    return &on_;
  }
  template <class Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof on_;
  }

 private:
  BOOL on_ = TRUE;
};

}  // namespace

// On Windows SO_REUSEADDR would let a second socket bind a port that is in
// use; a listener bound without it may still rebind over TIME_WAIT, and
// SO_EXCLUSIVEADDRUSE also keeps others from sharing the port.
void SetListenerPortOptions(asio::ip::tcp::acceptor& listener, std::error_code& error) {
  listener.set_option(ExclusiveAddressUse(), error);
}

}  // namespace sb::ipc::tcp
