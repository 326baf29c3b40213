// I/O errors at every system call: each operation below is walked call by
// call (IoErrorWalk.h), with every fault that fits the call -- a full disk,
// an exceeded quota, EIO from a failing device (once, or from then on), a
// denied access, a short write, an interrupted call, a flush that fails once
// and then succeeds.  Every run starts from the same store state; after it
// the status must say what readers then see, exactly the state before or
// exactly the state after, and nothing committed earlier may be lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "reliability/IoErrorWalk.h"
#include "store/KVCacheStore.h"
#include "testutil/TestStore.h"

namespace {

using ioerr::Operation;
using ioerr::Outcome;

constexpr KVCacheStatus kCommitFailed = KVC_STATUS_COMMIT_FAILED;
// What a read of a file that cannot be opened, locked, sized or read gives.
// EACCES reads as a file that is not readable by this process.
const std::set<KVCacheStatus> kReadFailures = {KVC_STATUS_OPEN_OR_LOCK_FAILED,
                                               KVC_STATUS_READ_FAILED, KVC_STATUS_SIZE_UNKNOWN,
                                               KVC_STATUS_UNREADABLE};

const std::string kLongValue(300, 'L');

// Fails the test when a setup step fails.
void must(KVCacheStatus status, const char* what) { ASSERT_EQ(status, KVC_STATUS_OK) << what; }

// Commits values (and deletions, for a null value) in one session.
void commit(const char* subdomain, const std::vector<std::pair<const char*, const char*>>& keys) {
  KVCacheSessionRef session = nullptr;
  must(KVCacheCreateSession(1, &session), "create");
  for (const auto& key : keys) {
    if (key.second != nullptr)
      must(KVCacheSetValue(session, subdomain, key.first, key.second), key.first);
    else
      must(KVCacheDeleteKeyInSubDomain(session, subdomain, key.first), key.first);
  }
  must(KVCacheCloseSession(session, true), "commit");
}

void setFeature(const char* subdomain, const char* feature, int32_t status) {
  KVCacheSessionRef session = nullptr;
  must(KVCacheCreateSession(1, &session), "create");
  must(KVCacheSetFeatureStatus(session, subdomain, feature, status), feature);
  must(KVCacheCloseSession(session, true), "commit");
}

// Two subdomains and a features document, all committed; "delta" has
// features and no file of its own.
void prepareStore() {
  commit("alpha", {{"k1", "one"}, {"k2", "two"}, {"k3", kLongValue.c_str()}});
  commit("beta", {{"b1", "committed earlier"}});
  setFeature("beta", "f1", 1);
  setFeature("delta", "d1", 3);
}

// The first nonzero status of the steps, or 0.
Outcome firstFailure(std::initializer_list<KVCacheStatus> statuses) {
  Outcome outcome;
  for (KVCacheStatus status : statuses)
    if (outcome.status == KVC_STATUS_OK) outcome.status = status;
  return outcome;
}

class IoErrorTest : public kvctest::TestStoreRoot {
 protected:
  std::string alphaPath() const { return storePath("YWxwaGE=.kvc"); }

  // The state a write of alpha leaves when it dies while rewriting the file
  // (wholeFile false: the file holds the new text's first sectors and the
  // old text's others) or before marking the journal idle (wholeFile true):
  // the journal holds the new text whole.
  void prepareLeftoverJournal(bool wholeFile) {
    prepareStore();
    const std::string old = kvctest::readFile(alphaPath());
    commit("alpha", {{"k3", nullptr}, {"k2", "two, rewritten"}});
    const std::string fresh = kvctest::readFile(alphaPath());
    ASSERT_LT(fresh.size(), old.size());
    // Cut at the end of the first sector that differs (or the new text's end).
    size_t differs = 0;
    while (differs < fresh.size() && fresh[differs] == old[differs]) ++differs;
    const size_t cut = std::min(fresh.size(), differs - differs % 512 + 512);
    const std::string torn = fresh.substr(0, cut) + old.substr(cut);
    ASSERT_NE(torn.substr(0, cut), old.substr(0, cut));
    kvctest::writeFile(alphaPath(), wholeFile ? fresh : torn);
    kvctest::writeFile(alphaPath() + ".journal", KVCacheStore::journalOf(old, fresh));
  }

  void walkAndCheck(const Operation& op) {
    const ioerr::Figures figures = ioerr::walk(storeFolder(), op);
    std::printf("%s\n", ioerr::describe(op.name, figures).c_str());
    EXPECT_GT(figures.calls, 0u);
    EXPECT_GT(figures.runs, figures.calls);
    for (const std::string& problem : figures.problems) ADD_FAILURE() << problem;
    for (const std::string& run : figures.journalsLeft)
      std::printf("  journal left: %s\n", run.c_str());
    for (const std::string& run : figures.emptyFilesLeft)
      std::printf("  left empty: %s\n", run.c_str());
  }

  Operation commitOf(const std::string& name, std::function<void()> prepare,
                     std::function<KVCacheStatus(KVCacheSessionRef)> change) {
    Operation op;
    op.name = name;
    op.prepare = std::move(prepare);
    op.run = [change](KVCacheSessionRef session) {
      KVCacheStatus changed = change(session);
      return firstFailure({changed, KVCacheCommitSession(session)});
    };
    op.fitting = kReadFailures;
    op.fitting.insert(kCommitFailed);
    return op;
  }
};

TEST_F(IoErrorTest, CommitOfAnExistingSubdomain) {
  walkAndCheck(commitOf("commit of an existing subdomain", prepareStore, [](KVCacheSessionRef s) {
    return KVCacheSetValue(s, "alpha", "k2", "two, changed to a longer value");
  }));
}

TEST_F(IoErrorTest, FirstCommitOfANewSubdomain) {
  walkAndCheck(commitOf("first commit of a new subdomain", prepareStore, [](KVCacheSessionRef s) {
    return KVCacheSetValue(s, "gamma", "g1", "first");
  }));
}

TEST_F(IoErrorTest, CommitThatFindsACompleteJournalBesideATornFile) {
  walkAndCheck(commitOf(
      "commit beside a torn file and its complete journal",
      [this] { prepareLeftoverJournal(false); },
      [](KVCacheSessionRef s) { return KVCacheSetValue(s, "alpha", "k4", "four"); }));
}

TEST_F(IoErrorTest, CommitThatFindsAJournalBesideAWholeFile) {
  walkAndCheck(commitOf(
      "commit beside a whole file and its journal", [this] { prepareLeftoverJournal(true); },
      [](KVCacheSessionRef s) { return KVCacheSetValue(s, "alpha", "k4", "four"); }));
}

TEST_F(IoErrorTest, DeletionOfAKey) {
  // The text gets shorter: the file is truncated after its rewrite.
  walkAndCheck(commitOf("deletion of a key", prepareStore, [](KVCacheSessionRef s) {
    return KVCacheDeleteKeyInSubDomain(s, "alpha", "k3");
  }));
}

TEST_F(IoErrorTest, DeletionOfAWholeSubdomain) {
  Operation op = commitOf("deletion of a subdomain", prepareStore,
                          [](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, "alpha"); });
  walkAndCheck(op);
}

TEST_F(IoErrorTest, DeletionOfTheLastKeyOfASubdomain) {
  walkAndCheck(commitOf(
      "deletion of the last key",
      [] {
        prepareStore();
        commit("solo", {{"only", "the one key"}});
      },
      [](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, "solo", "only"); }));
}

TEST_F(IoErrorTest, RadavaRecordWrite) {
  walkAndCheck(commitOf("radava record write", prepareStore, [](KVCacheSessionRef s) {
    char serial[] = "SN-0001";
    char display[] = "SN 0001";
    char version[] = "4.2";
    char language[] = "en";
    KVCRadavaData data = {};
    data.productID = 77;
    data.serialNumber = serial;
    data.displaySerialNumber = display;
    data.productVersion = version;
    data.language = language;
    data.platform = 2;
    data.customerID = 9;
    return KVCacheSetRadavaData(s, "alpha", &data);
  }));
}

TEST_F(IoErrorTest, FeaturesRecordWrite) {
  walkAndCheck(commitOf("features record write", prepareStore, [](KVCacheSessionRef s) {
    char first[] = "f1";
    char second[] = "f2";
    KVCFeatureRecord one = {first, 0};
    KVCFeatureRecord two = {second, 5};
    KVCFeatureRecord* list[] = {&one, &two, nullptr};
    KVCFeatures features = {list};
    return KVCacheSetFeatures(s, "beta", &features);
  }));
}

Operation readOf(const std::string& name, std::function<void()> prepare, const char* subdomain,
                 const char* key) {
  Operation op;
  op.name = name;
  op.prepare = std::move(prepare);
  op.run = [subdomain, key](KVCacheSessionRef session) {
    const char* value = nullptr;
    Outcome outcome;
    outcome.status = KVCacheGetValue(session, subdomain, key, &value);
    if (outcome.status == KVC_STATUS_OK && value != nullptr) outcome.answer = value;
    return outcome;
  };
  op.fitting = kReadFailures;
  return op;
}

Operation enumerationOf(const std::string& name, std::function<void()> prepare) {
  Operation op;
  op.name = name;
  op.prepare = std::move(prepare);
  op.run = [](KVCacheSessionRef session) {
    char** list = nullptr;
    Outcome outcome;
    outcome.status = KVCacheGetAllSubDomains(session, &list);
    if (outcome.status == KVC_STATUS_OK) {
      for (char** item = list; item != nullptr && *item != nullptr; ++item)
        outcome.answer += std::string(*item) + ",";
      KVCacheFreeKVStringList(session, &list);
    }
    return outcome;
  };
  op.fitting = kReadFailures;
  return op;
}

TEST_F(IoErrorTest, ReadOfAValue) {
  walkAndCheck(readOf("read of a value", prepareStore, "alpha", "k1"));
}

TEST_F(IoErrorTest, ReadThatFindsACompleteJournalBesideATornFile) {
  walkAndCheck(readOf(
      "read beside a torn file and its complete journal", [this] { prepareLeftoverJournal(false); },
      "alpha", "k2"));
}

TEST_F(IoErrorTest, Enumeration) { walkAndCheck(enumerationOf("enumeration", prepareStore)); }

TEST_F(IoErrorTest, EnumerationBesideATornFileAndItsJournal) {
  walkAndCheck(enumerationOf("enumeration beside a torn file and its complete journal",
                             [this] { prepareLeftoverJournal(false); }));
}

// Flushes again after a failed flush and reports what the second one says,
// as a store that trusts a retried flush would.
class RetryingFlushes : public kvc_platform::FailingFileSystem {
 public:
  int sync(int fd) override {
    if (FailingFileSystem::sync(fd) == 0) return 0;
    return FailingFileSystem::sync(fd);
  }
  int dataSync(int fd) override {
    if (FailingFileSystem::dataSync(fd) == 0) return 0;
    return FailingFileSystem::dataSync(fd);
  }
};

struct FlushRun {
  KVCacheStatus status = 0;
  std::string seen;  // k2 as a fresh session reads it afterwards
  std::vector<std::string> lost;
};

// A commit of k2 = value with the n-th flush failing once.
FlushRun commitWithFailedFlush(kvc_platform::FailingFileSystem& layer, uint64_t n,
                               const std::string& value, const std::string& folder) {
  FlushRun run;
  KVCacheSessionRef session = nullptr;
  EXPECT_EQ(KVCacheCreateSession(1, &session), KVC_STATUS_OK);
  layer.arm(kvc_platform::FsFault::flushFailsOnce(n, EIO));
  {
    kvc_platform::ScopedFileSystem installed(layer);
    KVCacheStatus set = KVCacheSetValue(session, "alpha", "k2", value.c_str());
    run.status = set != KVC_STATUS_OK ? set : KVCacheCommitSession(session);
  }
  KVCacheCloseSession(session, false);
  run.lost = layer.lostChanges(folder);
  KVCacheSessionRef reader = nullptr;
  EXPECT_EQ(KVCacheCreateSession(1, &reader), KVC_STATUS_OK);
  const char* seen = nullptr;
  if (KVCacheGetValue(reader, "alpha", "k2", &seen) == KVC_STATUS_OK && seen != nullptr)
    run.seen = seen;
  KVCacheCloseSession(reader, false);
  return run;
}

TEST_F(IoErrorTest, AFailedFlushIsNeverRetriedIntoSuccess) {
  prepareStore();
  uint64_t flushes = 0;
  {
    kvc_platform::FailingFileSystem counter;
    commitWithFailedFlush(counter, 0, "counted", storeFolder());
    flushes = counter.count(kvc_platform::FsCall::Sync);
  }
  ASSERT_GE(flushes, 2u);  // the journal and the file

  std::string committed = "counted";
  bool retriedIntoSuccess = false;
  for (uint64_t n = 1; n <= flushes; ++n) {
    SCOPED_TRACE("flush " + std::to_string(n));
    const std::string value = "value " + std::to_string(n);
    kvctest::clearLog();
    kvc_platform::FailingFileSystem layer;
    FlushRun run = commitWithFailedFlush(layer, n, value, storeFolder());
    EXPECT_NE(layer.injected(), 0u);
    // The store fails the commit and keeps the old text, or makes the new
    // text durable without counting on a flush that came after the failure.
    if (run.status == KVC_STATUS_OK) {
      EXPECT_EQ(run.seen, value);
      EXPECT_TRUE(run.lost.empty()) << run.lost.front();
      committed = value;
    } else {
      EXPECT_EQ(run.status, kCommitFailed);
      EXPECT_EQ(run.seen, committed);
    }
    EXPECT_TRUE(kvctest::loggedContaining(std::strerror(EIO)));

    // A store that flushed again would report success on lost pages; the
    // check above sees that.
    RetryingFlushes retrying;
    const std::string retried = value + " retried";
    FlushRun careless = commitWithFailedFlush(retrying, n, retried, storeFolder());
    if (careless.status == KVC_STATUS_OK) committed = careless.seen;
    if (careless.status == KVC_STATUS_OK && !careless.lost.empty()) retriedIntoSuccess = true;
  }
  EXPECT_TRUE(retriedIntoSuccess);
}

}  // namespace
