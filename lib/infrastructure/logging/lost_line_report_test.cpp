/*
 * Drives the report with a clock moved by hand and collects its lines, to check the one-second
 * limit, the summed counts and the final report.
 */
#include "lib/infrastructure/logging/lost_line_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sb::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using std::chrono::milliseconds;

// A report whose lines are kept and whose clock the test moves.
class LostLineReportTest : public ::testing::Test {
 protected:
  // Both callbacks reach now_ and lines_ through this only when called, so report_ can be declared
  // before them.
  LostLineReport report_{[this](std::string_view line) { lines_.emplace_back(line); },
                         [this] { return now_; }};
  LostLineReport::Clock::time_point now_{};
  std::vector<std::string> lines_;
};

TEST_F(LostLineReportTest, FirstLossIsToldAtOnceThenAtMostOnceASecond) {
  report_.Lost(1, "Bad file descriptor");
  // The clock reaches 1000 ms only in the last pass: the 999 calls before it just count, and that
  // one reports 1000 * 2 = 2000 with its own reason.
  for (int i = 0; i < 1000; ++i) {
    now_ += milliseconds(1);
    report_.Lost(2, "Broken pipe");
  }  // a second after the first report: told with all counted since
  // Only 500 ms after the second report, so these 3 wait for ReportRest.
  now_ += milliseconds(500);
  report_.Lost(3, "No space left on device");
  EXPECT_THAT(lines_, ElementsAre("logging: could not write 1 event: Bad file descriptor\n",
                                  "logging: could not write 2000 events: Broken pipe\n"));
  report_.ReportRest();
  EXPECT_EQ(lines_.back(), "logging: could not write 3 events: No space left on device\n");
}

TEST_F(LostLineReportTest, RestIsToldOnlyWhenSomethingIsCounted) {
  report_.ReportRest();
  report_.Lost(4, "Broken pipe");
  report_.ReportRest();
  EXPECT_THAT(lines_, ElementsAre("logging: could not write 4 events: Broken pipe\n"));
  lines_.clear();
  report_.ReportRest();
  EXPECT_THAT(lines_, IsEmpty());
}

}  // namespace
}  // namespace sb::logging
