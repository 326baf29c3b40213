// Platform layer: the process a piece of state belongs to.
//
// A child made by fork() gets a copy of its parent's memory, sessions
// included, and shares its parent's open files and their locks.  State that
// must be used by one process only records the generation it was made in
// and compares it before each use.
#ifndef KVCACHE_PLATFORM_PLATFORMPROCESS_H
#define KVCACHE_PLATFORM_PLATFORMPROCESS_H

#include <atomic>
#include <cstdint>

namespace kvc_platform {

namespace detail {
extern std::atomic<uint64_t> g_processGeneration;
}  // namespace detail

// Installs, once per process, the handler that fork() runs in every child;
// later calls do nothing.  Call it before the first processGeneration()
// whose value is kept.
void watchForks();

// A number that changes in the child of every fork() made after
// watchForks(), and nowhere else.  One load: cheap enough for every call.
inline uint64_t processGeneration() {
  return detail::g_processGeneration.load(std::memory_order_relaxed);
}

// The process id, for log lines.
long processId();

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMPROCESS_H
