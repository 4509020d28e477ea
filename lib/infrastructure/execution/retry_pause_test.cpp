/*
 * Feeds lists of run lengths to a schedule and compares the pauses it returns, in order, with the
 * expected list. The cases rest on the default pause settings, so changing those defaults means
 * changing the expected numbers.
 */
#include "lib/infrastructure/execution/retry_pause.h"

#include <vector>

#include <gtest/gtest.h>

namespace sb::execution {
namespace {

using std::chrono::milliseconds;

struct ScheduleCase {
  const char* what;
  std::vector<milliseconds> lasted;  // how long each run lasted
  std::vector<milliseconds> pauses;  // the pause after each
};

TEST(PauseScheduleTest, GrowsWhileRunsFailQuicklyAndStartsAfreshAfterARunThatServed) {
  const milliseconds quick(1);
  // Exactly the default threshold: the comparison is inclusive, so 1000 resets the pauses while
  // 999 in the last case does not.
  const milliseconds served(1000);
  const ScheduleCase cases[] = {
      {"quick failures", {quick, quick, quick, quick, quick},
       {milliseconds(0), milliseconds(10), milliseconds(20), milliseconds(40), milliseconds(80)}},
      {"capped", std::vector<milliseconds>(10, quick),
       {milliseconds(0), milliseconds(10), milliseconds(20), milliseconds(40), milliseconds(80),
        milliseconds(160), milliseconds(320), milliseconds(640), milliseconds(1000),
        milliseconds(1000)}},
      {"a run that served", {quick, quick, quick, served, quick, quick},
       {milliseconds(0), milliseconds(10), milliseconds(20), milliseconds(0), milliseconds(10),
        milliseconds(20)}},
      {"runs that all served", {served, served, milliseconds(5000)},
       {milliseconds(0), milliseconds(0), milliseconds(0)}},
      {"just short of serving", {quick, milliseconds(999), milliseconds(999)},
       {milliseconds(0), milliseconds(10), milliseconds(20)}},
  };
  for (const auto& c : cases) {
    // A schedule remembers its next pause, so a shared one would carry one case's growth into the
    // next.
    PauseSchedule schedule{RetryPause{}};
    std::vector<milliseconds> pauses;
    for (const milliseconds lasted : c.lasted) pauses.push_back(schedule.After(lasted));
    EXPECT_EQ(pauses, c.pauses) << c.what;
  }
}

}  // namespace
}  // namespace sb::execution
