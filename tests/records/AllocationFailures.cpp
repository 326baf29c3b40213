/*
 * Replaces the program's operator new and delete so that a test can make one chosen allocation
 * fail. The forms of new share one countdown: failOneAllocationAfter sets it, allocate steps it
 * down, and stopFailingAllocations ends it and tells whether it ran out.
 */
#include "AllocationFailures.h"

#include <cstdlib>
#include <new>

namespace {

// Constant-initialised: operator new runs before any dynamic initialiser.
long g_skip = -1;
bool g_failed = false;

void* allocate(std::size_t size) {
  if (g_skip >= 0) {
    // With skip = 2 the count goes 2, 1, 0: two allocations succeed and the third fails. Going
    // back to -1 lets later ones succeed.
    if (g_skip == 0) {
      g_skip = -1;
      g_failed = true;
      return nullptr;
    }
    --g_skip;
  }
  // malloc(0) may return null, which would look like a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace recordtest {

void failOneAllocationAfter(long skip) {
  g_failed = false;
  g_skip = skip;
}

bool stopFailingAllocations() {
  g_skip = -1;
  return g_failed;
}

}  // namespace recordtest

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
