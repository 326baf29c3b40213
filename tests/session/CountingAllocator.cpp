/*
 * Counts allocations in one total that only grows, so compare two readings.
 */
#include "CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

void* allocate(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failed allocation.
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace kvcalloc {

long allocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace kvcalloc

#include "testutil/ReplacedOperatorNew.inc"
