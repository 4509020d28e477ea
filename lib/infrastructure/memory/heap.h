#pragma once

namespace sb::memory {

// Makes every large block (a long line, its payload) go back to the system as
// soon as it is freed. glibc otherwise raises its threshold for that after the
// first such free and keeps later ones in the heap, wherever they are freed.
void ReturnLargeBlocksWhenFreed();

// Gives the free pages inside the heap back to the system, not only those at
// its end: what a burst of clients left behind is otherwise kept for good.
void ReturnFreeHeap();

}  // namespace sb::memory
