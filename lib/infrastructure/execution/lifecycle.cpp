/*
 * Bundles a cancellation token with an exit channel and an error channel on one executor. A fork's
 * token derives from its parent's, so a cancel travels down to forks and never up, while each
 * lifecycle makes channels of its own.
 */
#include "lib/infrastructure/execution/lifecycle.h"

namespace sb::execution {
namespace {

class lifecycle final : public Lifecycle {
 public:
  // Members are initialised in declaration order: executor_ must precede the channels built on it,
  // and context_ the action that copies it. `parent` must not be null.
  lifecycle(asio::any_io_executor executor, const std::shared_ptr<async::CancellationToken>& parent)
      : executor_(std::move(executor)),
        exit_(async::NewChannelDispatcher<std::int64_t>(executor_)),
        error_(async::NewChannelDispatcher<sb::Error>(executor_)),
        context_(parent->Derive()),
        cancel_context_([token = context_] { token->Cancel(); }) {}

  // The action holds the token itself, so it works even after the lifecycle is gone.
  std::function<void()> CancelContext() override { return cancel_context_; }
  std::shared_ptr<async::CancellationToken> Context() override { return context_; }
  std::shared_ptr<ErrorDispatcher> Error() override { return error_; }
  std::shared_ptr<ExitDispatcher> Exit() override { return exit_; }
  std::shared_ptr<Lifecycle> ForkStandalone() override {
    return std::make_shared<lifecycle>(executor_, context_);
  }
  const asio::any_io_executor& Executor() const override { return executor_; }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<ExitDispatcher> exit_;
  std::shared_ptr<ErrorDispatcher> error_;
  std::shared_ptr<async::CancellationToken> context_;
  std::function<void()> cancel_context_;
};

}  // namespace

std::shared_ptr<Lifecycle> NewLifecycle(asio::any_io_executor executor,
                                        std::shared_ptr<async::CancellationToken> parent) {
  if (!parent) parent = async::CancellationToken::Make();
  return std::make_shared<lifecycle>(std::move(executor), parent);
}

}  // namespace sb::execution
