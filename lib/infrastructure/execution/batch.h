#pragma once

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/infrastructure/execution/flow.h"

namespace sb::execution {

// Anything the retry strategy can run again and again.
class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual std::shared_ptr<execution::Lifecycle> Lifecycle() = 0;
  virtual logging::Logger Logger() = 0;
  // One run: returns once an exit code has reached the lifecycle and every flow has stopped.
  virtual asio::awaitable<void> Run() = 0;
};

// Flows started together in order and stopped in reverse order, each
// awaited, as soon as an exit code or an error reaches the lifecycle.
class Batch : public Runnable {
 public:
  virtual void Add(std::vector<std::shared_ptr<Flow>> flows) = 0;
};

// The top-level batch: the process signal handler first, then the given flows.
class App {
 public:
  virtual ~App() = default;
  virtual std::shared_ptr<execution::Lifecycle> Lifecycle() = 0;
  virtual asio::awaitable<void> Run() = 0;
};

// A batch on a standalone fork of `lifecycle`: what ends it stays inside it.
std::shared_ptr<Batch> NewStandaloneBatch(logging::Logger logger,
                                          const std::shared_ptr<execution::Lifecycle>& lifecycle);
std::shared_ptr<App> NewApp(std::shared_ptr<execution::Lifecycle> lifecycle,
                            std::vector<std::shared_ptr<Flow>> flows);

}  // namespace sb::execution
