#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace sb::testing {

// Makes one allocation through operator new on this thread fail, as memory
// that runs out would: the `n`-th from now (0: the next one). Every other
// allocation, and every one on other threads, goes on as usual. The
// replacement of operator new and delete holds in every binary that links
// this, so only the out-of-memory tests do.
void FailAllocation(std::size_t n);
// No allocation fails any more; true if the chosen one did.
bool StopFailing();

// Runs `run` once for each allocation that it makes after calling
// FailAllocation(n) with the number it gets, until a run makes fewer or a
// check fails. What `run` throws fails the test, reported with the number.
void ForEachFailingAllocation(const std::function<void(std::size_t)>& run);

// The text of what `run` threw, or nothing.
std::string Thrown(const std::exception_ptr& thrown);

}  // namespace sb::testing
