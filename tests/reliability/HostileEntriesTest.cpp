// What other users may leave in the shared store folder: sparse and huge
// files, lock holders, entries planted at the names the store uses beside a
// file, and files replaced while a reader found them damaged.  None of them
// may crash, hang or block a subdomain for good, or cost a good file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "platform/FileSystem.h"
#include "session/SessionTestSupport.h"
#include "store/KVCacheStore.h"

using kvcsession::fileNameOf;
using kvcsession::freshValue;
using kvcsession::Session;

namespace {

// Counts the bytes that reads return, for the whole process.
class ReadCounter : public kvc_platform::FileSystem {
 public:
  ssize_t readAt(int fd, void* buffer, size_t length, off_t offset) override {
    const ssize_t n = kvc_platform::FileSystem::readAt(fd, buffer, length, offset);
    if (n > 0) bytes += static_cast<uint64_t>(n);
    return n;
  }
  uint64_t bytes = 0;
};

class HostileEntriesTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override {
    kvctest::TestStoreRoot::SetUp();
    kvcsession::makeFolders(storeFolder());
  }
  void TearDown() override {
    KVCacheSetLockTimeout(KVCACHE_DEFAULT_LOCK_TIMEOUT_MS);
    kvctest::TestStoreRoot::TearDown();
  }
  std::string pathOf(const char* subdomain) { return storePath(fileNameOf(subdomain)); }
  void seed(const char* subdomain, const char* key, const char* value) {
    Session session;
    ASSERT_EQ(KVCacheSetValue(session, subdomain, key, value), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  }
  static double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }
};

TEST_F(HostileEntriesTest, SparseFilesAreRefusedWithoutBeingReadWhole) {
  // Just under 2 GiB, almost all of it a hole: reading it whole would take
  // seconds and gigabytes.
  const off_t huge = (off_t{1} << 31) - 1;
  struct Case {
    const char* name;
    bool journal;  // the hole is the journal, beside a good file
  };
  for (const Case& c : {Case{"store file", false}, Case{"journal", true}}) {
    ::unlink(pathOf("big").c_str());
    ::unlink((pathOf("big") + ".damaged").c_str());
    seed("big", "k", "good");
    const std::string target = c.journal ? pathOf("big") + ".journal" : pathOf("big");
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, huge));
    ::close(fd);

    kvctest::clearLog();
    ReadCounter counter;
    std::pair<KVCacheStatus, std::string> read;
    {
      kvc_platform::ScopedFileSystem installed(counter);
      read = freshValue("big", "k");
      Session session;
      char** list = nullptr;
      EXPECT_EQ(KVCacheGetAllSubDomains(session, &list), KVC_STATUS_OK) << c.name;
      kvcsession::takeList(session, list);
      ASSERT_EQ(KVCacheSetValue(session, "big", "k2", "after"), KVC_STATUS_OK) << c.name;
      EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK) << c.name;
    }
    // The good file and the features are a few hundred bytes each.
    EXPECT_GT(counter.bytes, 0u) << c.name << ": the reads bypassed the counter";
    EXPECT_LT(counter.bytes, uint64_t{1} << 20) << c.name << ": the hole was read";
    if (c.journal) {
      // A journal beside a whole file is never read.
      EXPECT_EQ(read.first, KVC_STATUS_OK) << c.name;
      EXPECT_EQ(read.second, "good") << c.name;
      EXPECT_EQ(freshValue("big", "k").second, "good") << c.name;
    } else {
      EXPECT_EQ(read.first, KVC_STATUS_DAMAGED_DOCUMENT) << c.name;
      EXPECT_TRUE(kvctest::loggedContaining("more than the 67108864 a store file may hold"))
          << c.name;
      EXPECT_TRUE(kvctest::fileExists(pathOf("big") + ".damaged")) << c.name;
    }
    EXPECT_EQ(freshValue("big", "k2").second, "after") << c.name;
  }
}

TEST_F(HostileEntriesTest, ATextEndingAtANulByteIsDamaged) {
  seed("nul", "k", "good");
  std::string text = kvctest::readFile(pathOf("nul"));
  kvctest::writeFile(pathOf("nul"), text + std::string(4096, '\0'));
  kvctest::clearLog();
  EXPECT_EQ(freshValue("nul", "k").first, KVC_STATUS_DAMAGED_DOCUMENT);
  EXPECT_TRUE(kvctest::loggedContaining("holds a NUL byte"));
  EXPECT_EQ(kvctest::readFile(pathOf("nul") + ".damaged"), text + std::string(4096, '\0'));
}

TEST_F(HostileEntriesTest, ALockHolderMakesBoundedWaitsFailWithAClearMessage) {
  seed("held", "k", "v");
  int holder = ::open(pathOf("held").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));  // read access suffices to lock
  ASSERT_EQ(KVCacheSetLockTimeout(100), KVC_STATUS_OK);
  const std::string message =
      "ERROR:Gave up waiting 100 ms for the lock on the file:" + pathOf("held") +
      ": another process holds its lock.";
  auto start = std::chrono::steady_clock::now();
  {
    kvctest::clearLog();
    EXPECT_EQ(freshValue("held", "k").first, KVC_STATUS_OPEN_OR_LOCK_FAILED);
    EXPECT_TRUE(kvctest::logged(KVC_LOG_ERROR, message));
  }
  {
    kvctest::clearLog();
    Session session;
    ASSERT_EQ(KVCacheSetValue(session, "other", "k", "v"), KVC_STATUS_OK);
    const char* value = nullptr;
    EXPECT_EQ(KVCacheGetValue(session, "held", "k", &value), KVC_STATUS_OPEN_OR_LOCK_FAILED);
    char** list = nullptr;
    EXPECT_EQ(KVCacheGetAllSubDomains(session, &list), KVC_STATUS_OK);
    EXPECT_EQ(kvcsession::takeList(session, list), std::vector<std::string>{"other"})
        << "the held file is skipped, the rest is listed";
    EXPECT_EQ(KVCacheDeleteKeyInSubDomain(session, "held", "k"), KVC_STATUS_OPEN_OR_LOCK_FAILED);
    EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  }
  EXPECT_LT(seconds(start), 5.0);
  ::close(holder);
  EXPECT_EQ(freshValue("held", "k").second, "v");
  EXPECT_EQ(freshValue("other", "k").second, "v");
}

TEST_F(HostileEntriesTest, EntriesPlantedBesideAFileNeverBlockItsSubdomain) {
  struct Case {
    const char* name;
    std::string suffix;
    bool folder;  // a folder with a file in it, else a FIFO
  };
  const Case cases[] = {
      {"folder at the journal's name", ".journal", true},
      {"FIFO at the journal's name", ".journal", false},
      {"folder at the old temporary journal name", ".journal.new", true},
      {"FIFO at the old temporary journal name", ".journal.new", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    const std::string subdomain = "planted" + std::to_string(round++);
    seed(subdomain.c_str(), "k", "old");
    const std::string entry = pathOf(subdomain.c_str()) + c.suffix;
    ::unlink(entry.c_str());
    if (c.folder) {
      ASSERT_EQ(0, ::mkdir(entry.c_str(), 0777)) << c.name;
      kvctest::writeFile(entry + "/inside", "x");
    } else {
      ASSERT_EQ(0, ::mkfifo(entry.c_str(), 0666)) << c.name;
    }
    for (const char* value : {"new", "newer"}) {
      Session session;
      ASSERT_EQ(KVCacheSetValue(session, subdomain.c_str(), "k", value), KVC_STATUS_OK);
      EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK) << c.name;
      EXPECT_EQ(freshValue(subdomain.c_str(), "k").second, value) << c.name;
    }
  }
}

TEST_F(HostileEntriesTest, ADamagedFileGoesAsideEvenWhenItsDamagedNameIsTaken) {
  kvctest::writeFile(pathOf("sick"), "<KVCInfo><broken");
  ASSERT_EQ(0, ::mkdir((pathOf("sick") + ".damaged").c_str(), 0777));
  kvctest::writeFile(pathOf("sick") + ".damaged/inside", "x");
  EXPECT_EQ(freshValue("sick", "k").first, KVC_STATUS_DAMAGED_DOCUMENT);
  EXPECT_FALSE(kvctest::fileExists(pathOf("sick")));
  EXPECT_EQ(kvctest::readFile(pathOf("sick") + ".damaged.1"), "<KVCInfo><broken");
  EXPECT_EQ(kvctest::readFile(pathOf("sick") + ".damaged/inside"), "x");
  seed("sick", "k", "healthy");
  EXPECT_EQ(freshValue("sick", "k").second, "healthy");
}

TEST_F(HostileEntriesTest, AFileRewrittenSinceItWasFoundDamagedStays) {
  // The reader finds the file damaged; before it moves the file aside, a
  // writer's commit replaces the content.  The good file must stay.
  struct Case {
    const char* name;
    bool sameInode;  // rewritten in place, else replaced by a new file
  };
  for (const Case& c : {Case{"rewritten in place", true}, Case{"replaced", false}}) {
    ::unlink(pathOf("race").c_str());
    ::unlink((pathOf("race") + ".damaged").c_str());
    kvctest::writeFile(pathOf("race"), "<KVCInfo><broken");
    KVCacheStore reader;
    ASSERT_EQ(reader.initialize(), KVC_STATUS_OK);
    std::string text;
    ASSERT_EQ(reader.getCacheDocData(fileNameOf("race"), text, nullptr), KVC_STATUS_OK);
    if (!c.sameInode) ::unlink(pathOf("race").c_str());
    kvcsession::writeStoreDocument(
        storeFolder(), "race",
        kvcsession::documentText("<node id=\"race\"><key id=\"k\">committed</key></node>"));
    EXPECT_FALSE(reader.handleCorruptedKVCFile(fileNameOf("race"))) << c.name;
    EXPECT_FALSE(kvctest::fileExists(pathOf("race") + ".damaged")) << c.name;
    EXPECT_EQ(freshValue("race", "k").second, "committed") << c.name;
  }
}

}  // namespace
