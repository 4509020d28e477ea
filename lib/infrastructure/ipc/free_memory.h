#pragma once

namespace sb::ipc {

// Hands memory that the process has freed back to the system. After a long
// line, glibc keeps the freed heap for itself; other allocators need nothing.
void ReturnFreeMemory();

}  // namespace sb::ipc
