#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include "lib/infrastructure/async/async_shared_mutex.h"
#include "lib/infrastructure/async/channel_dispatcher.h"

namespace sb::async {
namespace {

asio::awaitable<void> receiveAll(std::shared_ptr<Chan<int>> chan) {
  for (;;) {
    auto value = co_await chan->Receive();
    if (!value) co_return;
  }
}

asio::awaitable<void> sendAll(std::shared_ptr<Chan<int>> chan, benchmark::State* state) {
  int i = 0;
  for (auto _ : *state) co_await chan->Send(i++);
  chan->Close();
}

// One value handed over between two coroutines on one thread, capacity 0.
void BM_HandOver(benchmark::State& state) {
  asio::io_context io(1);
  auto chan = Chan<int>::Make();
  asio::co_spawn(io, receiveAll(chan), asio::detached);
  asio::co_spawn(io, sendAll(chan, &state), asio::detached);
  io.run();
}
BENCHMARK(BM_HandOver);

asio::awaitable<void> selectAll(std::shared_ptr<Chan<int>> chan, std::shared_ptr<Chan<int>> idle) {
  for (;;) {
    RecvCase<int> from_chan(*chan);
    RecvCase<int> from_idle(*idle);
    co_await Select(from_chan, from_idle);
    if (!from_chan.value) co_return;
  }
}

// As BM_HandOver, the receiver in a select of two cases, one of which never proceeds.
void BM_SelectHandOver(benchmark::State& state) {
  asio::io_context io(1);
  auto chan = Chan<int>::Make();
  asio::co_spawn(io, selectAll(chan, Chan<int>::Make()), asio::detached);
  asio::co_spawn(io, sendAll(chan, &state), asio::detached);
  io.run();
}
BENCHMARK(BM_SelectHandOver);

asio::awaitable<void> publishAndReceive(std::shared_ptr<ClosableChannelDispatcher<int>> dispatcher,
                                        benchmark::State* state) {
  auto subscription = co_await dispatcher->Subscribe();
  int i = 0;
  for (auto _ : *state) {
    co_await dispatcher->Publish(i++);
    co_await subscription.Queue().Receive();
  }
  co_await subscription.Unsubscribe();
  dispatcher->Close();
}

// Publish to one subscriber until it has received the value.
void BM_PublishToOneSubscriber(benchmark::State& state) {
  asio::io_context io(1);
  auto dispatcher = NewChannelDispatcher<int>(io.get_executor());
  asio::co_spawn(io, publishAndReceive(dispatcher, &state), asio::detached);
  io.run();
}
BENCHMARK(BM_PublishToOneSubscriber);

asio::awaitable<void> lockShared(AsyncSharedMutex* mutex, benchmark::State* state) {
  for (auto _ : *state) {
    const AsyncSharedLock lock = co_await AsyncSharedLock::Acquire(*mutex);
  }
}

// A free lock taken and given back, as each reply to a ping does.
void BM_SharedLockWhenFree(benchmark::State& state) {
  asio::io_context io(1);
  AsyncSharedMutex mutex;
  asio::co_spawn(io, lockShared(&mutex, &state), asio::detached);
  io.run();
}
BENCHMARK(BM_SharedLockWhenFree);

}  // namespace
}  // namespace sb::async
