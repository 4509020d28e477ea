#pragma once

#include <string>

namespace sb::ipc {

// The one buffer a thread keeps between reads. A connection whose lines
// have all been handed over leaves its buffer here, and the next read that
// has no buffer of its own takes it: a busy thread keeps reusing one block,
// still in the processor's caches, while waiting clients hold none.

// Takes `buffer`'s memory, leaving it empty; the buffer kept before goes.
void KeepReadBuffer(std::string& buffer);
// Gives an empty `into` that holds no memory of its own the buffer kept, if any.
void TakeReadBuffer(std::string& into);

}  // namespace sb::ipc
