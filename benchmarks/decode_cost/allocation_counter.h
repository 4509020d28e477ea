#pragma once

#include <cstddef>

namespace sb::ipc {

// Counts the bytes held through the global operator new. The counting
// replaces operator new and delete in every binary that links it, so only
// the decode cost test and benchmark do.
class AllocationCounter final {
 public:
  // Starts a measurement: the peak falls back to what is held now.
  static void ResetPeak();
  static std::size_t Held();
  static std::size_t Peak();
};

}  // namespace sb::ipc
