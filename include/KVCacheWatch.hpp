// The store watcher for C++17: a header-only layer over KVCacheWatch.h
// (link libKVCache, CMake target KVCache::KVCache).
//
//   kvcache::Watcher watcher({"app"});            // closes itself
//   while (watcher.wait()) {                       // or poll watcher.fd()
//     for (const kvcache::Change& change : watcher.readChanges())
//       if (change.values()) reload(change.subdomain);
//   }
//
// Rules, as for KVCache.hpp: failures throw kvcache::Error carrying the
// status; results are copies the caller owns; a Watcher is movable, not
// copyable, and its destructor closes it without throwing.  One thread at a
// time per Watcher.
#ifndef KVCACHE_WATCH_HPP
#define KVCACHE_WATCH_HPP

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KVCache.hpp"
#include "KVCacheWatch.h"

namespace kvcache {

// What changed in one subdomain since the last readChanges().
struct Change {
  std::string subdomain;
  uint32_t what = 0;  // KVC_WATCH_* bits

  bool values() const { return (what & KVC_WATCH_VALUES) != 0; }
  bool features() const { return (what & KVC_WATCH_FEATURES) != 0; }
  bool records() const { return (what & KVC_WATCH_RECORDS) != 0; }
  bool deleted() const { return (what & KVC_WATCH_DELETED) != 0; }
};

class Watcher {
 public:
  // How the watcher learns of changes.
  enum class Method { Events, Polling };

  // Watches the listed subdomains (empty: every subdomain).  Polling forces
  // the fstatat scan every KVC_WATCH_POLL_INTERVAL_MS milliseconds.  Throws
  // Error(4) for an empty or reserved id or one holding a NUL byte.
  explicit Watcher(const std::vector<std::string>& subdomains = {},
                   Method method = Method::Events) {
    std::vector<const char*> ids;
    ids.reserve(subdomains.size() + 1);
    for (const std::string& id : subdomains) {
      if (id.find('\0') != std::string::npos) throw Error(KVC_STATUS_INVALID_ARGUMENT, "Watcher");
      ids.push_back(id.c_str());
    }
    ids.push_back(nullptr);
    uint32_t options = method == Method::Polling ? uint32_t{KVC_WATCH_OPTION_POLL} : 0u;
    detail::check(KVCacheWatcherCreate(ids.data(), options, &m_watcher), "Watcher");
  }
  ~Watcher() { close(); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  Watcher(Watcher&& other) noexcept : m_watcher(std::exchange(other.m_watcher, nullptr)) {}
  Watcher& operator=(Watcher&& other) noexcept {
    if (this != &other) {
      close();
      m_watcher = std::exchange(other.m_watcher, nullptr);
    }
    return *this;
  }

  // The descriptor for an event loop: readable when something may have
  // changed; then call readChanges() (which may return nothing).
  int fd() const {
    int fd = -1;
    detail::check(KVCacheWatcherFd(handle(), &fd), "Watcher::fd");
    return fd;
  }

  // Waits for a change, at most timeout (none: without limit).  True when
  // readChanges() will return a change; false when the time ran out or a
  // signal interrupted the wait.
  bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    int32_t ms = -1;
    if (timeout) {
      auto count = timeout->count();
      ms = count < 0 ? 0 : count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    }
    int ready = 0;
    detail::check(KVCacheWatcherWait(handle(), ms, &ready), "Watcher::wait");
    return ready != 0;
  }

  // What changed since the last call, sorted by subdomain; never blocks.
  std::vector<Change> readChanges() {
    KVCWatchChange* array = nullptr;
    size_t count = 0;
    detail::check(KVCacheWatcherReadChanges(handle(), &array, &count), "Watcher::readChanges");
    std::vector<Change> changes;
    try {
      changes.reserve(count);
      for (size_t i = 0; i < count; ++i) changes.push_back({array[i].subdomain, array[i].what});
    } catch (...) {
      KVCacheWatcherFreeChanges(array, count);
      throw;
    }
    KVCacheWatcherFreeChanges(array, count);
    return changes;
  }

  // True when the watcher scans the folder instead of getting events.
  bool polling() const {
    int polling = 0;
    detail::check(KVCacheWatcherIsPolling(handle(), &polling), "Watcher::polling");
    return polling != 0;
  }

  // Closes the watcher now; later calls throw Error(4).  Never throws.
  void close() noexcept {
    if (m_watcher != nullptr) KVCacheWatcherClose(m_watcher);
    m_watcher = nullptr;
  }

 private:
  KVCacheWatcherRef handle() const {
    if (m_watcher == nullptr) throw Error(KVC_STATUS_INVALID_ARGUMENT, "Watcher");
    return m_watcher;
  }

  KVCacheWatcherRef m_watcher = nullptr;
};

}  // namespace kvcache

#endif  // KVCACHE_WATCH_HPP
