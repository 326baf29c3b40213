// The watcher functions of KVCacheWatch.h: the handle check, then one call
// into the watcher object.  Statuses cross, never exceptions.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KVCacheWatch.h"
#include "watch/KVCacheWatcher.h"

namespace {

KVCacheWatcher* watcherOf(KVCacheWatcherRef ref) {
  KVCacheWatcher* watcher = reinterpret_cast<KVCacheWatcher*>(ref);
  return KVCacheWatcher::isValidHandle(watcher) ? watcher : nullptr;
}

constexpr uint32_t kKnownOptions = KVC_WATCH_OPTION_POLL;

}  // namespace

extern "C" {

KVCacheStatus KVCacheWatcherCreate(const char* const* subdomains, uint32_t options,
                                   KVCacheWatcherRef* outWatcher) {
  if (outWatcher == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  *outWatcher = nullptr;
  if ((options & ~kKnownOptions) != 0) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheWatcher* watcher = new (std::nothrow) KVCacheWatcher();
  if (watcher == nullptr) return KVC_STATUS_OUT_OF_MEMORY;
  KVCacheStatus status;
  try {
    std::vector<std::string> only;
    if (subdomains != nullptr) {
      for (const char* const* id = subdomains; *id != nullptr; ++id) only.emplace_back(*id);
    }
    status = watcher->init(only.empty() ? nullptr : &only, (options & KVC_WATCH_OPTION_POLL) != 0);
  } catch (const std::bad_alloc&) {
    status = KVC_STATUS_OUT_OF_MEMORY;
  }
  if (status != KVC_STATUS_OK) {
    delete watcher;
    return status;
  }
  *outWatcher = reinterpret_cast<KVCacheWatcherRef>(watcher);
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherFd(KVCacheWatcherRef ref, int* outFd) {
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return KVC_STATUS_INVALID_ARGUMENT;
  if (outFd == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  *outFd = watcher->descriptor();
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherWait(KVCacheWatcherRef ref, int32_t timeoutMilliseconds,
                                 int* outReady) {
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return KVC_STATUS_INVALID_ARGUMENT;
  if (outReady == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  bool ready = false;
  KVCacheStatus status = watcher->wait(timeoutMilliseconds, ready);
  *outReady = ready ? 1 : 0;
  return status;
}

KVCacheStatus KVCacheWatcherReadChanges(KVCacheWatcherRef ref, KVCWatchChange** outChanges,
                                        size_t* outCount) {
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return KVC_STATUS_INVALID_ARGUMENT;
  if (outChanges == nullptr || outCount == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  *outChanges = nullptr;
  *outCount = 0;
  std::vector<std::pair<std::string, uint32_t>> changes;
  KVCacheStatus status = watcher->takeChanges(changes);
  if (status != KVC_STATUS_OK || changes.empty()) return status;
  KVCWatchChange* array =
      static_cast<KVCWatchChange*>(std::calloc(changes.size(), sizeof(KVCWatchChange)));
  if (array == nullptr) {
    watcher->giveBack(changes);
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    array[i].subdomain = static_cast<char*>(std::malloc(changes[i].first.size() + 1));
    if (array[i].subdomain == nullptr) {
      KVCacheWatcherFreeChanges(array, i);
      watcher->giveBack(changes);
      return KVC_STATUS_OUT_OF_MEMORY;
    }
    std::memcpy(array[i].subdomain, changes[i].first.c_str(), changes[i].first.size() + 1);
    array[i].what = changes[i].second;
  }
  *outChanges = array;
  *outCount = changes.size();
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherFreeChanges(KVCWatchChange* changes, size_t count) {
  if (changes == nullptr) return KVC_STATUS_OK;
  for (size_t i = 0; i < count; ++i) std::free(changes[i].subdomain);
  std::free(changes);
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherIsPolling(KVCacheWatcherRef ref, int* outPolling) {
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return KVC_STATUS_INVALID_ARGUMENT;
  if (outPolling == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  *outPolling = watcher->polling() ? 1 : 0;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherClose(KVCacheWatcherRef ref) {
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return KVC_STATUS_INVALID_ARGUMENT;
  watcher->invalidateHandle();
  delete watcher;
  return KVC_STATUS_OK;
}

}  // extern "C"
