#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "lib/infrastructure/async/channel_dispatcher.h"
#include "lib/infrastructure/async/token.h"
#include "lib/infrastructure/errors/error.h"

namespace sb::execution {

using ExitDispatcher = async::ChannelDispatcher<std::int64_t>;
using ErrorDispatcher = async::ChannelDispatcher<sb::Error>;

// What a group of components shares to stop together: a cancellation token,
// an exit-code channel and an error channel. Its tasks run on its executor.
class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  virtual std::function<void()> CancelContext() = 0;
  // The lifecycle's cancellation token.
  virtual std::shared_ptr<async::CancellationToken> Context() = 0;
  virtual std::shared_ptr<ErrorDispatcher> Error() = 0;
  virtual std::shared_ptr<ExitDispatcher> Exit() = 0;
  // A child with channels of its own and a token derived from this one.
  virtual std::shared_ptr<Lifecycle> ForkStandalone() = 0;
  virtual const asio::any_io_executor& Executor() const = 0;
};

// `parent` may be null: the token then derives from a root that is never cancelled.
std::shared_ptr<Lifecycle> NewLifecycle(asio::any_io_executor executor,
                                        std::shared_ptr<async::CancellationToken> parent = nullptr);

}  // namespace sb::execution
