// The watcher functions of KVCacheWatch.h: the handle check, then one call
// into the watcher object.  Statuses cross, never exceptions.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KVCacheWatch.h"
#include "api/KVCacheCallReport.h"
#include "watch/KVCacheWatcher.h"

namespace {

// Turns the opaque reference back into the object, reversing the cast in KVCacheWatcherCreate.
// Functions that take a reference go through here and must test for null before using the result.
KVCacheWatcher* watcherOf(KVCacheWatcherRef ref) {
  KVCacheWatcher* watcher = reinterpret_cast<KVCacheWatcher*>(ref);
  return KVCacheWatcher::isValidHandle(watcher) ? watcher : nullptr;
}

// The option bits that KVCacheWatcherCreate accepts. A new option must be added here too, or it is
// refused as unknown.
constexpr uint32_t kKnownOptions = KVC_WATCH_OPTION_POLL;
constexpr const char kNotAWatcher[] = "the watcher handle is not an open watcher";

}  // namespace

extern "C" {

KVCacheStatus KVCacheWatcherCreate(const char* const* subdomains, uint32_t options,
                                   KVCacheWatcherRef* outWatcher) {
  kvc_api::CallReport call("KVCacheWatcherCreate", {kvc_api::pointer("outWatcher", outWatcher)});
  if (outWatcher == nullptr) return call.finish(KVC_STATUS_NULL_ARGUMENT);
  *outWatcher = nullptr;
  // Runs after the output was set to null, so this and every later failure leaves the caller with
  // a null watcher.
  if ((options & ~kKnownOptions) != 0)
    return call.finish(KVC_STATUS_INVALID_ARGUMENT, nullptr, "options holds unknown bits");
  KVCacheWatcher* watcher = new (std::nothrow) KVCacheWatcher();
  if (watcher == nullptr) return call.finish(KVC_STATUS_OUT_OF_MEMORY);
  KVCacheStatus status;
  try {
    std::vector<std::string> only;
    if (subdomains != nullptr) {
      // The array must end with a null pointer, which is the only thing that stops the loop.
      for (const char* const* id = subdomains; *id != nullptr; ++id) only.emplace_back(*id);
    }
    // A null array and one whose first entry is null both arrive as a null list. The vector is
    // local to the try block, so the watcher must not keep the pointer it gets here.
    status = watcher->init(only.empty() ? nullptr : &only, (options & KVC_WATCH_OPTION_POLL) != 0);
  } catch (const std::bad_alloc&) {
    // Copying the names or init may run out of memory; the exception must become a status before
    // it reaches the C caller.
    status = KVC_STATUS_OUT_OF_MEMORY;
  }
  if (status != KVC_STATUS_OK) {
    // The reference was never handed out, so there is no handle to invalidate before the delete.
    delete watcher;
    return call.finish(status);
  }
  *outWatcher = reinterpret_cast<KVCacheWatcherRef>(watcher);
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherFd(KVCacheWatcherRef ref, int* outFd) {
  kvc_api::CallReport call("KVCacheWatcherFd", {kvc_api::pointer("outFd", outFd)});
  KVCacheWatcher* watcher = watcherOf(ref);
  // The handle is tested before the output pointer: when both are bad, the caller gets
  // KVC_STATUS_INVALID_ARGUMENT, not KVC_STATUS_NULL_ARGUMENT.
  if (watcher == nullptr) return call.finish(KVC_STATUS_INVALID_ARGUMENT, nullptr, kNotAWatcher);
  if (outFd == nullptr) return call.finish(KVC_STATUS_NULL_ARGUMENT);
  *outFd = watcher->descriptor();
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherWait(KVCacheWatcherRef ref, int32_t timeoutMilliseconds,
                                 int* outReady) {
  kvc_api::CallReport call("KVCacheWatcherWait", {kvc_api::pointer("outReady", outReady)});
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return call.finish(KVC_STATUS_INVALID_ARGUMENT, nullptr, kNotAWatcher);
  if (outReady == nullptr) return call.finish(KVC_STATUS_NULL_ARGUMENT);
  // The output is written even when the wait fails, so it starts from false: unless wait sets it,
  // the caller reads 0.
  bool ready = false;
  KVCacheStatus status = watcher->wait(timeoutMilliseconds, ready);
  *outReady = ready ? 1 : 0;
  return call.finish(status);
}

KVCacheStatus KVCacheWatcherReadChanges(KVCacheWatcherRef ref, KVCWatchChange** outChanges,
                                        size_t* outCount) {
  kvc_api::CallReport call("KVCacheWatcherReadChanges", {kvc_api::pointer("outChanges", outChanges),
                                                         kvc_api::pointer("outCount", outCount)});
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return call.finish(KVC_STATUS_INVALID_ARGUMENT, nullptr, kNotAWatcher);
  if (outChanges == nullptr || outCount == nullptr) return call.finish(KVC_STATUS_NULL_ARGUMENT);
  *outChanges = nullptr;
  *outCount = 0;
  std::vector<std::pair<std::string, uint32_t>> changes;
  // Takes the changes out of the watcher before the copy for the caller is built. Each failure
  // after this must give them back, or they would be lost to the next read.
  KVCacheStatus status = watcher->takeChanges(changes);
  // No changes is a success with a null array and a count of 0, which KVCacheWatcherFreeChanges
  // also accepts.
  if (status != KVC_STATUS_OK || changes.empty()) return call.finish(status);
  KVCWatchChange* array =
      static_cast<KVCWatchChange*>(std::calloc(changes.size(), sizeof(KVCWatchChange)));
  if (array == nullptr) {
    watcher->giveBack(changes);
    return call.finish(KVC_STATUS_OUT_OF_MEMORY);
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    array[i].subdomain = static_cast<char*>(std::malloc(changes[i].first.size() + 1));
    if (array[i].subdomain == nullptr) {
      // Exactly i entries hold a string at this point. If the third allocation fails, i is 2:
      // entries 0 and 1 are freed, then the array. The whole list goes back to the watcher, since
      // the caller receives none of it.
      KVCacheWatcherFreeChanges(array, i);
      watcher->giveBack(changes);
      return call.finish(KVC_STATUS_OUT_OF_MEMORY);
    }
    // The extra byte copies the terminating NUL that c_str() guarantees.
    std::memcpy(array[i].subdomain, changes[i].first.c_str(), changes[i].first.size() + 1);
    array[i].what = changes[i].second;
  }
  *outChanges = array;
  *outCount = changes.size();
  return KVC_STATUS_OK;
}

// Needs no watcher, so a list can be released after its watcher was closed. The count must be the
// one returned with the array: a smaller one leaks strings, a larger one reads past the end.
KVCacheStatus KVCacheWatcherFreeChanges(KVCWatchChange* changes, size_t count) {
  if (changes == nullptr) return KVC_STATUS_OK;
  for (size_t i = 0; i < count; ++i) std::free(changes[i].subdomain);
  std::free(changes);
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherIsPolling(KVCacheWatcherRef ref, int* outPolling) {
  kvc_api::CallReport call("KVCacheWatcherIsPolling", {kvc_api::pointer("outPolling", outPolling)});
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return call.finish(KVC_STATUS_INVALID_ARGUMENT, nullptr, kNotAWatcher);
  if (outPolling == nullptr) return call.finish(KVC_STATUS_NULL_ARGUMENT);
  *outPolling = watcher->polling() ? 1 : 0;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheWatcherClose(KVCacheWatcherRef ref) {
  kvc_api::CallReport call("KVCacheWatcherClose");
  KVCacheWatcher* watcher = watcherOf(ref);
  if (watcher == nullptr) return call.finish(KVC_STATUS_INVALID_ARGUMENT, nullptr, kNotAWatcher);
  // Must come before the delete, while there is still an object to mark as no longer valid.
  watcher->invalidateHandle();
  delete watcher;
  return KVC_STATUS_OK;
}

}  // extern "C"
