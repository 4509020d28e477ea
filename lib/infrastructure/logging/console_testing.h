#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/infrastructure/logging/console_writer.h"

namespace sb::logging {

// 2024-03-05T14:07:09.12Z: a fixed time of sending for golden lines.
inline std::chrono::system_clock::time_point FixedTime() {
  namespace chrono = std::chrono;
  return chrono::sys_days{chrono::year{2024} / 3 / 5} + chrono::hours(14) + chrono::minutes(7) +
         chrono::seconds(9) + chrono::milliseconds(120);
}

// Sets an environment variable for the life of this object; nullptr unsets it.
class ScopedEnv final {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value != nullptr ? value : "");  // empty removes it
#else
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Console options that collect the lines and always give the same time.
// The lines are shared, so loggers that outlive the test stay harmless.
class CapturedConsole final {
 public:
  explicit CapturedConsole(bool color = false,
                           std::chrono::system_clock::time_point time = FixedTime())
      : color_(color), time_(time) {}

  ConsoleOptions Options() const {
    return ConsoleOptions{
        .sink = [lines = lines_](std::string_view line) { lines->emplace_back(line); },
        .clock = [time = time_] { return time; },
        .color = color_,
    };
  }
  const std::vector<std::string>& lines() const { return *lines_; }

 private:
  bool color_;
  std::chrono::system_clock::time_point time_;
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

// The process's queue for standard output, with the fixed time of
// CapturedConsole and without colour.
inline ConsoleOptions QueuedConsole() {
  ConsoleOptions options = CapturedConsole().Options();
  QueueForStandardOutput(options);
  return options;
}

}  // namespace sb::logging
