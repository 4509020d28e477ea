#include "lib/infrastructure/execution/signals.h"

#include <csignal>

namespace sb::execution {

// The C runtime raises SIGINT for the console's Ctrl+C and SIGBREAK for its
// Ctrl+Break; both mean interrupt. Closing the console, logging off and
// shutting down are left to the platform, which ends the process at once.
const std::vector<HandledSignal>& HandledSignals() {
  static const std::vector<HandledSignal> handled = {{SIGINT, 2, "interrupt"},
                                                     {SIGBREAK, 2, "interrupt"}};
  return handled;
}

// Windows has no such signal: the write itself fails.
void IgnoreBrokenPipes() {}

}  // namespace sb::execution
