#pragma once

namespace sb::ipc {

// Makes every large block (a long line, its payload) go back to the system as
// soon as it is freed. glibc otherwise raises its threshold for that after the
// first such free and keeps later ones in the heap, wherever they are freed.
void ReturnLargeBlocksWhenFreed();

}  // namespace sb::ipc
