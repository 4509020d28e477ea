/*
 * Adds up lost lines under a mutex and passes a formatted total to the report callback, at most
 * once per interval unless the rest is asked for.
 */
#include "lib/infrastructure/logging/lost_line_report.h"

#include <fmt/format.h>

#include <utility>

namespace sb::logging {
namespace {

constexpr std::chrono::seconds kReportInterval{1};

}  // namespace

LostLineReport::LostLineReport(Report report, std::function<Clock::time_point()> clock)
    : report_(std::move(report)), clock_(std::move(clock)) {}

void LostLineReport::Lost(std::uint64_t lines, std::string_view reason) {
  std::lock_guard lock(mutex_);
  counted_ += lines;
  reason_.assign(reason);
  const Clock::time_point now = clock_();
  if (last_ && now - *last_ < kReportInterval) return;
  last_ = now;
  ReportCounted();
}

void LostLineReport::ReportRest() {
  std::lock_guard lock(mutex_);
  if (counted_ != 0) ReportCounted();
}

// Callers hold mutex_, and keep it during the callback: a report_ that called Lost or ReportRest
// would lock it twice.
void LostLineReport::ReportCounted() {
  report_(fmt::format("logging: could not write {} event{}: {}\n", counted_, counted_ == 1 ? "" : "s",
                      reason_));
  counted_ = 0;
}

}  // namespace sb::logging
