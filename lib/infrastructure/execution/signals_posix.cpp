#include "lib/infrastructure/execution/signals.h"

#include <csignal>

namespace sb::execution {

// Interrupt is SIGINT (Ctrl+C); on Windows the console's Ctrl+Break arrives as SIGBREAK too.
const std::vector<HandledSignal>& HandledSignals() {
  static const std::vector<HandledSignal> handled = {{SIGINT, 2, "interrupt"}};
  return handled;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace sb::execution
