/*
 * Replaces the global operator new and delete so that each block carries its size in a header, and
 * keeps two atomic totals: the bytes held now and the highest that figure has reached. Readers
 * take a baseline, reset the peak and subtract later.
 */
#include "benchmarks/decode_cost/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace sb::ipc {
namespace {

// Constant-initialized, so allocations made while other globals are constructed are counted too.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

// Each block starts with its size, so that delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  void* block = std::malloc(kHeader + size);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t highest = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads highest, so the loop ends once another thread has stored a peak at
  // least as high.
  while (now > highest && !peak.compare_exchange_weak(highest, now, std::memory_order_relaxed)) {
  }
  // Skipping a full alignment unit keeps the caller's pointer aligned for any ordinary type.
  return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  held.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void AllocationCounter::ResetPeak() { peak.store(held.load(std::memory_order_relaxed)); }
std::size_t AllocationCounter::Held() { return held.load(std::memory_order_relaxed); }
std::size_t AllocationCounter::Peak() { return peak.load(std::memory_order_relaxed); }

}  // namespace sb::ipc

void* operator new(std::size_t size) { return sb::ipc::Allocate(size); }
void* operator new[](std::size_t size) { return sb::ipc::Allocate(size); }
void operator delete(void* pointer) noexcept { sb::ipc::Release(pointer); }
void operator delete[](void* pointer) noexcept { sb::ipc::Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { sb::ipc::Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { sb::ipc::Release(pointer); }
