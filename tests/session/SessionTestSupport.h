// Helpers for the session tests: sessions that close themselves, store
// documents written directly (sealed like the library seals them), fresh
// reads through a second session, and pipes for ordering processes.
#ifndef KVCACHE_TESTS_SESSION_SESSIONTESTSUPPORT_H
#define KVCACHE_TESTS_SESSION_SESSIONTESTSUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "store/KVCacheStore.h"
#include "testutil/TestStore.h"

namespace kvcsession {

// A session closed without commit when the guard ends (unless released).
class Session {
 public:
  Session() {
    status = KVCacheCreateSession(7, &ref);
    EXPECT_EQ(status, KVC_STATUS_OK);
  }
  ~Session() { close(false); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  KVCacheStatus close(bool commit) {
    if (ref == nullptr) return KVC_STATUS_OK;
    KVCacheStatus result = KVCacheCloseSession(ref, commit);
    ref = nullptr;
    return result;
  }
  operator KVCacheSessionRef() const { return ref; }

  KVCacheSessionRef ref = nullptr;
  KVCacheStatus status = 0;
};

// The store file name of a subdomain.
inline std::string fileNameOf(const char* subdomain) {
  KVCacheStore store;
  std::string name;
  EXPECT_EQ(store.getCacheDocFileName(subdomain, name), KVC_STATUS_OK);
  return name;
}

// A stored document text: the meta node with the given time stamp followed
// by the given node elements.
inline std::string documentText(const std::string& nodes, const char* timeStamp = "5") {
  return std::string(
             "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key>"
             "<key id=\"IsValid\">1</key><key id=\"TimeStamp\">") +
         timeStamp + "</key></node>" + nodes + "</KVCInfo>";
}

inline void makeFolders(const std::string& folder) {
  for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1))
    ::mkdir(folder.substr(0, at).c_str(), 0777);
  ::mkdir(folder.c_str(), 0777);
}

// Seals text as the library does and writes it as the subdomain's file.
inline void writeStoreDocument(const std::string& folder, const char* subdomain, std::string text) {
  makeFolders(folder);
  KVCacheStore store;
  ASSERT_EQ(store.initialize(), KVC_STATUS_OK);
  ASSERT_EQ(store.embedSignature(text), KVC_STATUS_OK);
  kvctest::writeFile(folder + "/" + fileNameOf(subdomain), text);
}

// The value of key as a fresh session reads it: {status, value}.
inline std::pair<KVCacheStatus, std::string> freshValue(const char* subdomain, const char* key) {
  Session session;
  const char* value = nullptr;
  KVCacheStatus status = KVCacheGetValue(session, subdomain, key, &value);
  return {status, status == KVC_STATUS_OK && value ? value : ""};
}

// Copies a string list and releases it.
inline std::vector<std::string> takeList(KVCacheSessionRef session, char** list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (char** entry = list; *entry != nullptr; ++entry) out.push_back(*entry);
  EXPECT_EQ(KVCacheFreeKVStringList(session, &list), KVC_STATUS_OK);
  return out;
}

// The keys of a subdomain as a fresh session lists them.
inline std::vector<std::string> freshKeys(const char* subdomain) {
  Session session;
  char** list = nullptr;
  EXPECT_EQ(KVCacheGetAllKeysFromSubDomain(session, subdomain, &list), KVC_STATUS_OK);
  return takeList(session, list);
}

// The names of the entries in a folder, sorted (none when it does not
// exist), without idle journals.
inline std::vector<std::string> folderEntries(const std::string& folder) {
  return kvctest::storeEntries(folder);
}

// A pipe for ordering processes: one byte per signal.
class Signal {
 public:
  Signal() { EXPECT_EQ(::pipe(m_fds), 0); }
  ~Signal() {
    ::close(m_fds[0]);
    ::close(m_fds[1]);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void post() { EXPECT_EQ(::write(m_fds[1], "x", 1), 1); }
  // True when a byte arrived; false when every writer closed the pipe.
  bool wait() {
    char byte;
    ssize_t n;
    do {
      n = ::read(m_fds[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
  }

 private:
  int m_fds[2] = {-1, -1};
};

}  // namespace kvcsession

#endif  // KVCACHE_TESTS_SESSION_SESSIONTESTSUPPORT_H
