// Fixtures and helpers of the store tests.
//
// FixedKeyStore: a KVCacheStore whose key provider is replaced by a fixed
// answer, counting how often it is asked.
// StoreTest: a temporary store root with the store folder created and a
// store keyed with kTestKey.
// Child processes: startChild forks fn with the write end of a pipe; the
// parent reads what the child reports with bounded waits, and every child
// is ended by an alarm, so a failing test cannot hang.
#ifndef KVCACHE_TESTS_STORE_STORETESTSUPPORT_H
#define KVCACHE_TESTS_STORE_STORETESTSUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "store/KVCacheStore.h"
#include "testutil/TestStore.h"

namespace storetest {

extern const char* const kTestKey;     // 32 characters
extern const char* const kOtherKey;    // 32 characters, different
extern const char* const kSampleText;  // a small document text ending in "</KVCInfo>\n"

// The caller's side of a read for update, kept as a commit keeps it in a
// document (hence the document's field names): the descriptor's slot, the
// subdomain, and the store's hold over both.
struct HeldFile {
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  int documentFileHandle = -1;
  std::string subDomainID;
  KVCacheFileHold hold{documentFileHandle, subDomainID};
};

class FixedKeyStore : public KVCacheStore {
 public:
  explicit FixedKeyStore(std::string key = kTestKey, KVCacheStatus status = 0)
      : m_key(std::move(key)), m_status(status) {}
  int calls() const { return m_calls; }

 protected:
  KVCacheStatus obtainStoreKey(std::string& key) override {
    ++m_calls;
    key = m_key;
    return m_status;
  }

 private:
  std::string m_key;
  KVCacheStatus m_status;
  int m_calls = 0;
};

class StoreTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override;

  // The sealed form of text under kTestKey.
  std::string sealed(const std::string& text);
  // Writes text (sealed) as the store file name through a fresh document.
  void writeStoreFile(const std::string& name, const std::string& text);

  FixedKeyStore store;
};

// --- child processes ------------------------------------------------------
struct Child {
  pid_t pid = -1;
  int fd = -1;  // read end of the child's report pipe
};

// Runs fn(writeFd) in a forked child, which exits with fn's result; the
// child is killed by SIGALRM after 20 seconds.
Child startChild(const std::function<int(int)>& fn);
// Waits for the child's exit (bounded by its alarm); its exit status, or -1.
int finishChild(Child& child);

// Child side: reports one tagged text (a status and bytes).
void report(int fd, uint32_t value, const std::string& text = std::string());
// Parent side: waits up to timeoutMs for one report; false when none came.
bool awaitReport(int fd, int timeoutMs, uint32_t& value, std::string& text);

// True when another open file description can take LOCK_SH without waiting.
bool canLockShared(const std::string& path);

}  // namespace storetest

#endif  // KVCACHE_TESTS_STORE_STORETESTSUPPORT_H
