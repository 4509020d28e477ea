#include "lib/infrastructure/memory/memory_budget.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>


namespace sb::memory {
namespace {

constexpr std::size_t kBudget = 100;

struct RecordingHolder final : MemoryHolder {
  void Evicted(std::size_t bytes) override { evicted.push_back(bytes); }
  std::vector<std::size_t> evicted;
};

// Lines holding `held` take their shares in order; then the line at
// `grows` grows to `to`.
struct Case {
  const char* name;
  std::vector<std::size_t> held;
  std::size_t grows;
  std::size_t to;
  int evicted;  // the line let go, -1 for none
  std::size_t heldAfter;
};

TEST(MemoryBudgetTest, GrowthOverTheBudgetLetsTheLargestLineGo) {
  const Case cases[] = {
      {"within the budget", {40, 30}, 1, 60, -1, 100},
      {"over: another line is larger", {60, 30}, 1, 41, 0, 41},
      {"over: the growing line is the largest", {30, 40}, 1, 71, 1, 30},
      {"over: a tie lets the growing line go", {51, 30}, 1, 51, 1, 51},
      {"one line longer than the budget", {0}, 0, 101, 0, 0},
      {"shrinking never lets a line go", {60, 40}, 0, 10, -1, 50},
  };
  for (const Case& c : cases) {
    auto budget = std::make_shared<MemoryBudget>(kBudget);
    std::deque<RecordingHolder> holders(c.held.size());
    std::deque<MemoryShare> shares;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      shares.emplace_back(budget, holders[i]);
      EXPECT_TRUE(shares[i].Hold(c.held[i])) << c.name;
    }
    EXPECT_EQ(shares[c.grows].Hold(c.to), c.evicted != static_cast<int>(c.grows)) << c.name;
    EXPECT_EQ(budget->Held(), c.heldAfter) << c.name;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const bool evicted = static_cast<int>(i) == c.evicted;
      EXPECT_EQ(holders[i].evicted.size(), evicted ? 1u : 0u) << c.name << ", line " << i;
      EXPECT_EQ(shares[i].Held(), evicted ? 0u : (i == c.grows ? c.to : c.held[i])) << c.name << ", line " << i;
    }
    if (c.evicted >= 0 && !holders[c.evicted].evicted.empty()) {
      const std::size_t lost = static_cast<std::size_t>(c.evicted) == c.grows ? c.to : c.held[c.evicted];
      EXPECT_EQ(holders[c.evicted].evicted.front(), lost) << c.name;
    }
  }
}

// A line let go stays out of the budget: its later growth and its end change nothing.
TEST(MemoryBudgetTest, LineLetGoTakesNoMoreShare) {
  auto budget = std::make_shared<MemoryBudget>(kBudget);
  RecordingHolder holder, other;
  MemoryShare large(budget, holder);
  {
    MemoryShare small(budget, other);
    EXPECT_TRUE(large.Hold(90));
    EXPECT_TRUE(small.Hold(20));
    EXPECT_FALSE(large.Hold(95));
    EXPECT_EQ(budget->Held(), 20u);
  }
  EXPECT_EQ(budget->Held(), 0u);
  EXPECT_EQ(holder.evicted, std::vector<std::size_t>{90});
  EXPECT_TRUE(other.evicted.empty());
}

// Lines growing in step, one read at a time: the budget is never passed,
// and some line always gets through whole.
TEST(MemoryBudgetTest, LinesGrowingInStepStayWithinTheBudget) {
  constexpr std::size_t kRead = 7, kLine = 56, kLines = 16;
  auto budget = std::make_shared<MemoryBudget>(kBudget);
  std::deque<RecordingHolder> holders(kLines);
  std::deque<MemoryShare> shares;
  for (auto& holder : holders) shares.emplace_back(budget, holder);
  std::size_t whole = 0;
  for (std::size_t length = kRead; length <= kLine; length += kRead) {
    for (auto& share : shares) {
      share.Hold(length);
      EXPECT_LE(budget->Held(), kBudget);
    }
  }
  for (auto& share : shares) whole += share.Held() > 0 ? 1 : 0;
  EXPECT_EQ(whole, kBudget / kLine);
}

// Memory kept only for reuse goes before any client is let go, and is
// counted again once it is kept again.
TEST(MemoryBudgetTest, MemoryKeptForReuseGoesFirst) {
  struct Case {
    const char* name;
    std::size_t kept, serving, grows_to;
    bool kept_goes, serving_goes;
  };
  const Case cases[] = {
      {"within the budget", 30, 40, 70, false, false},
      {"over: the kept memory is enough", 50, 40, 60, true, false},
      {"over even without the kept memory", 50, 40, 110, true, true},
  };
  for (const Case& c : cases) {
    auto budget = std::make_shared<MemoryBudget>(kBudget);
    RecordingHolder keeping, serving;
    MemoryShare kept(budget, keeping, Use::kKeptForReuse);
    MemoryShare line(budget, serving);
    EXPECT_TRUE(kept.Hold(c.kept)) << c.name;
    EXPECT_TRUE(line.Hold(c.serving)) << c.name;
    EXPECT_EQ(line.Hold(c.grows_to), !c.serving_goes) << c.name;
    EXPECT_EQ(keeping.evicted.size(), c.kept_goes ? 1u : 0u) << c.name;
    EXPECT_EQ(serving.evicted.size(), c.serving_goes ? 1u : 0u) << c.name;
    EXPECT_LE(budget->Held(), kBudget) << c.name;
    EXPECT_TRUE(kept.Hold(10)) << c.name;
  }
}

}  // namespace
}  // namespace sb::memory
