// POSIX implementation of the process half of the platform layer: a
// pthread_atfork handler, installed once, counts the forks in each child.
#include "platform/PlatformProcess.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace kvc_platform {
namespace {

std::atomic<uint64_t> g_generation{1};

void inChild() { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Installs the handler on first use; static initialisation is thread-safe.
bool installHandler() {
  ::pthread_atfork(nullptr, nullptr, inChild);
  return true;
}

}  // namespace

uint64_t processGeneration() {
  static const bool installed = installHandler();
  (void)installed;
  return g_generation.load(std::memory_order_relaxed);
}

long processId() { return static_cast<long>(::getpid()); }

}  // namespace kvc_platform
