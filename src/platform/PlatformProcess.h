// Platform layer: the process a piece of state belongs to.
//
// A child made by fork() gets a copy of its parent's memory, sessions
// included, and shares its parent's open files and their locks.  State that
// must be used by one process only records the generation it was made in
// and compares it before each use.
#ifndef KVCACHE_PLATFORM_PLATFORMPROCESS_H
#define KVCACHE_PLATFORM_PLATFORMPROCESS_H

#include <cstdint>

namespace kvc_platform {

// A number that changes in the child of every fork() made after the first
// call (a handler that fork() runs in the child increments it), and
// nowhere else.  Cheap enough to call on every operation.
uint64_t processGeneration();

// The process id, for log lines.
long processId();

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMPROCESS_H
