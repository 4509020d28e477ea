#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sb::execution {

struct HandledSignal {
  int number;
  std::int64_t exitCode;
  std::string_view text;
};

// The platform's signals that mean "interrupt", with the exit code each publishes.
const std::vector<HandledSignal>& HandledSignals();

// A reader or peer that has gone away shows as a failed write instead of
// ending the process.
void IgnoreBrokenPipes();

}  // namespace sb::execution
