#pragma once

namespace sb::ipc {

// Hands memory that the process has freed back to the system. After a long
// line, glibc keeps the freed heap for itself; other allocators need nothing.
void ReturnFreeMemory();

// Makes every large block (a long line, its payload) go back to the system as
// soon as it is freed. glibc otherwise raises its threshold for that after the
// first such free and keeps later ones in the heap, wherever they are freed.
void ReturnLargeBlocksWhenFreed();

}  // namespace sb::ipc
