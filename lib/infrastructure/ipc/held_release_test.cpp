#include "lib/infrastructure/ipc/held_release.h"

#include <functional>
#include <memory>
#include <utility>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace sb::ipc {
namespace {

// Counts its releases; one that is due again when released asks for that.
class countedHeld final : public HeldRelease::Held {
 public:
  explicit countedHeld(std::function<void()> onRelease = {}) : on_release_(std::move(onRelease)) {}
  void Release() override {
    ++releases;
    if (on_release_) on_release_();
  }
  int releases = 0;

 private:
  std::function<void()> on_release_;
};

class HeldReleaseTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  HeldRelease& release_ = HeldRelease::Of(io_.get_executor());
};

TEST_F(HeldReleaseTest, OnePostReleasesEveryConnectionThatHeldRepliesMeanwhile) {
  auto first = std::make_shared<countedHeld>();
  auto second = std::make_shared<countedHeld>();
  release_.Due(first);
  release_.Due(second);

  EXPECT_EQ(io_.poll(), 1u);

  EXPECT_EQ(first->releases, 1);
  EXPECT_EQ(second->releases, 1);
}

TEST_F(HeldReleaseTest, AConnectionGoneBeforeTheReleaseIsPassedOver) {
  auto gone = std::make_shared<countedHeld>();
  auto staying = std::make_shared<countedHeld>();
  release_.Due(gone);
  release_.Due(staying);
  gone.reset();

  io_.poll();

  EXPECT_EQ(staying->releases, 1);
}

// A release may leave replies held again (a line queued for the write pump
// can find more held back): they go at the next release, not in this one.
TEST_F(HeldReleaseTest, DueDuringAReleaseIsReleasedByTheNextPost) {
  std::shared_ptr<countedHeld> again;
  again = std::make_shared<countedHeld>([&] {
    if (again->releases == 1) release_.Due(again);
  });
  release_.Due(again);

  EXPECT_EQ(io_.run_one(), 1u);
  EXPECT_EQ(again->releases, 1);
  EXPECT_EQ(io_.poll(), 1u);
  EXPECT_EQ(again->releases, 2);
}

TEST_F(HeldReleaseTest, EachIoContextHasItsOwn) {
  asio::io_context other;
  EXPECT_EQ(&HeldRelease::Of(io_.get_executor()), &release_);
  EXPECT_NE(&HeldRelease::Of(other.get_executor()), &release_);
}

}  // namespace
}  // namespace sb::ipc
