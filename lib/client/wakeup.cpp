#include "lib/client/wakeup.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace sb::client {

asio::awaitable<void> Wakeup::Wait(Clock::time_point deadline) {
  asio::error_code ignored;
  // Setting the expiry would wake the others that wait for the same deadline.
  if (timer_.expiry() != deadline) timer_.expires_at(deadline);
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace sb::client
