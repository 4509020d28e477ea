#include "tests/out_of_memory/failing_allocations.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

namespace sb::testing {
namespace {

// Allocations still to go before the one that fails; none fails while negative.
thread_local std::int64_t countdown = -1;
thread_local bool failed = false;

// Asio takes the memory of its operations and coroutine frames through
// operator new too, as the build keeps it from aligned_alloc.
void* Allocate(std::size_t size) {
  if (countdown >= 0 && countdown-- == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void FailAllocation(std::size_t n) {
  failed = false;
  countdown = static_cast<std::int64_t>(n);
}

bool StopFailing() {
  countdown = -1;
  return failed;
}

std::string Thrown(const std::exception_ptr& thrown) {
  if (!thrown) return {};
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void ForEachFailingAllocation(const std::function<void(std::size_t)>& run) {
  for (std::size_t n = 0;; ++n) {
    std::exception_ptr thrown;
    try {
      run(n);
    } catch (...) {
      thrown = std::current_exception();
    }
    const bool failedOne = StopFailing();
    EXPECT_EQ(Thrown(thrown), "") << "with allocation " << n << " failing";
    if (!failedOne || ::testing::Test::HasFailure()) return;
  }
}

}  // namespace sb::testing

void* operator new(std::size_t size) { return sb::testing::Allocate(size); }
void* operator new[](std::size_t size) { return sb::testing::Allocate(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return sb::testing::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
