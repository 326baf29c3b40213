// POSIX implementation of the process half of the platform layer: a
// pthread_atfork handler, installed once, counts the forks in each child.
#include "platform/PlatformProcess.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

namespace kvc_platform {

namespace detail {
std::atomic<uint64_t> g_processGeneration{1};
}  // namespace detail

namespace {

void inChild() { detail::g_processGeneration.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void watchForks() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::pthread_atfork(nullptr, nullptr, inChild); });
}

long processId() { return static_cast<long>(::getpid()); }

}  // namespace kvc_platform
