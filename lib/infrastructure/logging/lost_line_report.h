#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sb::logging {

// Tells on standard error of lines that standard output could not take, at
// most once a second: an output that is gone must not turn every log line
// into a line on standard error. Lines lost in between are counted and told
// together in the next report.
class LostLineReport final {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one report line.
  using Report = std::function<void(std::string_view line)>;

  LostLineReport(Report report, std::function<Clock::time_point()> clock);

  // Counts lines lost for `reason`; reports them, with those counted before,
  // unless the last report went out less than a second ago.
  void Lost(std::uint64_t lines, std::string_view reason);

  // Reports what is counted and not yet told, however recent the last
  // report: for the end of the process.
  void ReportRest();

 private:
  void ReportCounted();

  const Report report_;
  const std::function<Clock::time_point()> clock_;
  std::mutex mutex_;
  std::uint64_t counted_ = 0;                 // guarded by mutex_
  std::string reason_;                        // guarded by mutex_; the latest
  std::optional<Clock::time_point> last_;     // guarded by mutex_
};

}  // namespace sb::logging
