// Helpers of the watcher tests: writers in forked child processes, a
// watcher that closes itself, and gathering of reported changes.
#ifndef KVCACHE_TESTS_WATCH_WATCHTESTSUPPORT_H
#define KVCACHE_TESTS_WATCH_WATCHTESTSUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KVCacheWatch.h"
#include "api/KVCacheSessionInterface.h"

namespace kvcwatchtest {

// Subdomain -> the bits of every change reported for it.
using Changes = std::map<std::string, uint32_t>;

// Method of a watcher under test.
enum class Method { Native, Polling };
const char* methodName(Method method);
uint32_t optionsFor(Method method);

// Owns a watcher handle; closes it on destruction.
class WatcherHandle {
 public:
  WatcherHandle() = default;
  ~WatcherHandle();
  WatcherHandle(const WatcherHandle&) = delete;
  WatcherHandle& operator=(const WatcherHandle&) = delete;
  // KVCacheWatcherCreate's status; only (empty: every subdomain).
  KVCacheStatus create(Method method, const std::vector<std::string>& only = {});
  KVCacheWatcherRef get() const { return m_watcher; }

 private:
  KVCacheWatcherRef m_watcher = nullptr;
};

// Waits up to firstMs for a change, then goes on gathering until no change
// comes for quietMs.  The bits of each subdomain are or'ed together.
Changes gather(KVCacheWatcherRef watcher, int firstMs = 10000, int quietMs = 600);
// What one KVCacheWatcherReadChanges returns now (failing the test on an
// error or on a subdomain reported twice in one call).
Changes readOnce(KVCacheWatcherRef watcher);

// Runs fn in a forked child; returns at once with the child's pid.  The
// child exits with fn's result (or 99 when fn throws).
pid_t spawn(const std::function<int()>& fn);
// Waits for the child; its exit status, or -1 when it did not exit.
int finish(pid_t child);
// spawn + finish.
int inChild(const std::function<int()>& fn);

// One session that runs change and then closes with commit (or without).
// 0 when every step returned 0; otherwise the first failing status.
KVCacheStatus inSession(const std::function<KVCacheStatus(KVCacheSessionRef)>& change,
                        bool commit = true);
KVCacheStatus commitValue(const std::string& subdomain, const std::string& key,
                          const std::string& value);

// Reads subdomain/key through a fresh session; "" with the status otherwise.
std::string readValue(const std::string& subdomain, const std::string& key,
                      KVCacheStatus* status = nullptr);

// A complete radava record whose serial number is serial.
KVCacheStatus setRadava(KVCacheSessionRef session, const std::string& subdomain,
                        const std::string& serial);
KVCacheStatus setInstallerInfo(KVCacheSessionRef session, const std::string& subdomain,
                               uint32_t revision);

// Text of a change set for failure messages: "app=values|features ...".
std::string describe(const Changes& changes);

}  // namespace kvcwatchtest

#endif  // KVCACHE_TESTS_WATCH_WATCHTESTSUPPORT_H
