/*
 * Lets a test change the store and collect what a watcher reports about it. Writers go through
 * inSession, either in the test process or in a child started by spawn, and gather alternates
 * waiting with readOnce until a wait brings nothing. Expectations that fail here are recorded
 * without stopping the helper, so it still returns what it has. A failure recorded in a forked
 * child stays there; the parent learns only the exit status through finish.
 */
#include "watch/WatchTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace kvcwatchtest {

const char* methodName(Method method) { return method == Method::Native ? "Native" : "Polling"; }

uint32_t optionsFor(Method method) {
  return method == Method::Polling ? static_cast<uint32_t>(KVC_WATCH_OPTION_POLL) : 0u;
}

WatcherHandle::~WatcherHandle() {
  if (m_watcher != nullptr) KVCacheWatcherClose(m_watcher);
}

KVCacheStatus WatcherHandle::create(Method method, const std::vector<std::string>& only) {
  std::vector<const char*> ids;
  // The pointers borrow from the strings in only, which outlive the call below.
  for (const std::string& id : only) ids.push_back(id.c_str());
  ids.push_back(nullptr);
  // An empty list is passed as null, not as an array holding just the terminator.
  return KVCacheWatcherCreate(only.empty() ? nullptr : ids.data(), optionsFor(method), &m_watcher);
}

Changes readOnce(KVCacheWatcherRef watcher) {
  Changes changes;
  KVCWatchChange* array = nullptr;
  size_t count = 0;
  KVCacheStatus status = KVCacheWatcherReadChanges(watcher, &array, &count);
  EXPECT_EQ(status, 0u);
  for (size_t i = 0; i < count; ++i) {
    // emplace refuses a key already present, which is how a repeated subdomain shows up.
    EXPECT_TRUE(changes.emplace(array[i].subdomain, array[i].what).second)
        << "reported twice in one call: " << array[i].subdomain;
    EXPECT_NE(array[i].what, 0u) << array[i].subdomain;
    if (i > 0) {
      // Subdomains must come in strictly ascending strcmp order within one call.
      EXPECT_LT(std::strcmp(array[i - 1].subdomain, array[i].subdomain), 0);
    }
  }
  // The map holds its own copies of the names by now, so the array can go.
  KVCacheWatcherFreeChanges(array, count);
  return changes;
}

Changes gather(KVCacheWatcherRef watcher, int firstMs, int quietMs) {
  Changes all;
  int timeout = firstMs;
  for (;;) {
    // Reset on each round, so a wait that fails without setting it ends the loop.
    int ready = 0;
    EXPECT_EQ(KVCacheWatcherWait(watcher, timeout, &ready), 0u);
    if (!ready) break;
    for (const auto& change : readOnce(watcher)) all[change.first] |= change.second;
    // The long wait covers just the first change. With the defaults that is up to 10000 ms, then
    // each further batch restarts a 600 ms wait, so steady changes keep the loop going.
    timeout = quietMs;
  }
  return all;
}

pid_t spawn(const std::function<int()>& fn) {
  pid_t child = ::fork();
  if (child == 0) {
    // Kept when fn throws. The exception must not leave this function, or the child would carry on
    // as a second copy of the test run.
    int result = 99;
    try {
      result = fn();
    } catch (...) {
    }
    ::_exit(result);
  }
  return child;
}

int finish(pid_t child) {
  int status = 0;
  // A failed fork arrives as -1, which waitpid would take as a request for any child.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int inChild(const std::function<int()>& fn) { return finish(spawn(fn)); }

KVCacheStatus inSession(const std::function<KVCacheStatus(KVCacheSessionRef)>& change,
                        bool commit) {
  KVCacheSessionRef session = nullptr;
  KVCacheStatus status = KVCacheCreateSession(1, &session);
  if (status != 0) return status;
  status = change(session);
  // The session is closed even after a failed change, but then without a commit. The status of the
  // change takes precedence over that of the close.
  KVCacheStatus closed = KVCacheCloseSession(session, commit && status == 0);
  return status != 0 ? status : closed;
}

KVCacheStatus commitValue(const std::string& subdomain, const std::string& key,
                          const std::string& value) {
  return inSession([&](KVCacheSessionRef s) {
    return KVCacheSetValue(s, subdomain.c_str(), key.c_str(), value.c_str());
  });
}

std::string readValue(const std::string& subdomain, const std::string& key, KVCacheStatus* status) {
  std::string value;
  KVCacheStatus got = inSession(
      [&](KVCacheSessionRef s) {
        const char* text = nullptr;
        KVCacheStatus read = KVCacheGetValue(s, subdomain.c_str(), key.c_str(), &text);
        // Copied while the session is still open, so the result doesn't depend on how long text
        // stays valid.
        if (read == 0 && text != nullptr) value = text;
        return read;
      },
      false);
  if (status != nullptr) *status = got;
  return value;
}

KVCacheStatus setRadava(KVCacheSessionRef session, const std::string& subdomain,
                        const std::string& serial) {
  // Local strings supply the writable buffers that the record's char* fields point to, and they
  // live until the call returns. Serial "42" gives display "D-42".
  std::string display = "D-" + serial, version = "1.0", language = "en";
  KVCRadavaData data;
  // Fields not set below stay zero or null instead of holding stack garbage.
  std::memset(&data, 0, sizeof data);
  data.productID = 7;
  data.serialNumber = const_cast<char*>(serial.c_str());
  data.displaySerialNumber = &display[0];
  data.productVersion = &version[0];
  data.language = &language[0];
  return KVCacheSetRadavaData(session, subdomain.c_str(), &data);
}

KVCacheStatus setInstallerInfo(KVCacheSessionRef session, const std::string& subdomain,
                               uint32_t revision) {
  asnInst_InstallerProductInfo info;
  std::memset(&info, 0, sizeof info);
  info.ProductIdentifier = 12;
  info.ProductRevision = revision;
  return KVCacheSetASNRadavaData(session, subdomain.c_str(), &info);
}

std::string describe(const Changes& changes) {
  std::string text;
  for (const auto& change : changes) {
    text += text.empty() ? "" : " ";
    text += change.first + "=";
    std::string bits;
    // The table fixes the order of the names, so values and features for app print as
    // "app=values|features". A bit outside the table prints nothing.
    const std::pair<uint32_t, const char*> names[] = {{KVC_WATCH_VALUES, "values"},
                                                      {KVC_WATCH_FEATURES, "features"},
                                                      {KVC_WATCH_RECORDS, "records"},
                                                      {KVC_WATCH_DELETED, "deleted"}};
    for (const auto& name : names) {
      if (change.second & name.first) bits += (bits.empty() ? "" : "|") + std::string(name.second);
    }
    text += bits;
  }
  return text.empty() ? "(none)" : text;
}

}  // namespace kvcwatchtest
