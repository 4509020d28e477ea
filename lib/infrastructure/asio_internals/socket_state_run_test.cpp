#include "lib/infrastructure/asio_internals/socket_state_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>

#include "lib/infrastructure/asio_internals/asio_internals.h"

// The reactor's pooled states are POSIX's; the completion port keeps none.
#if SB_ASIO_INTERNALS_VERIFIED && !defined(_WIN32)
#include "lib/infrastructure/asio_internals/reactor_read.h"

namespace sb::asio_internals {
namespace {

using asio::detail::reactor;
using asio::ip::tcp;

constexpr std::size_t kRun = 64;

using Blocks = std::vector<std::unique_ptr<char[]>>;

reactor::per_descriptor_data& stateOf(tcp::socket& socket) { return reactor_read::SocketAccess::Data(socket); }
constexpr std::size_t kStateSize = sizeof(*std::declval<reactor::per_descriptor_data>());

template <typename Addresses>
std::uintptr_t spanOf(const Addresses& addresses) {
  const auto [lowest, highest] = std::minmax_element(addresses.begin(), addresses.end());
  return *highest - *lowest;
}

std::uintptr_t spanOf(const Blocks& blocks) {
  std::vector<std::uintptr_t> addresses;
  for (const auto& block : blocks) addresses.push_back(reinterpret_cast<std::uintptr_t>(block.get()));
  return spanOf(addresses);
}

// The run's sockets are closed, their states are in the reactor's pool; the
// next sockets must take them, not new ones from the heap, and they must lie
// as close together as blocks of their size taken in a row. A block of the
// same size is taken beside each socket: states made one by one would sit
// among them, twice as far apart.
TEST(SocketStateRunTest, NextSocketsTakeStatesThatLieTogether) {
  Blocks inARow;
  for (std::size_t i = 0; i < kRun; ++i) inARow.push_back(std::make_unique<char[]>(kStateSize));
  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  ASSERT_EQ(MakeSocketStateRun(listener, kRun), kRun);

  std::vector<tcp::socket> next;
  Blocks neighbours;
  next.reserve(kRun);
  for (std::size_t i = 0; i < kRun; ++i) {
    next.emplace_back(io).open(tcp::v4());
    neighbours.push_back(std::make_unique<char[]>(kStateSize));
  }

  std::vector<std::uintptr_t> states;
  for (auto& socket : next) states.push_back(reinterpret_cast<std::uintptr_t>(stateOf(socket)));
  EXPECT_LT(spanOf(states), spanOf(inARow) * 3 / 2) << "states of " << kStateSize << " bytes";
}

}  // namespace
}  // namespace sb::asio_internals
#endif
