// What other users may leave in the shared store folder: sparse and huge
// files, lock holders, entries planted at the names the store uses beside a
// file, and files replaced while a reader found them damaged.  None of them
// may crash, hang or block a subdomain for good, or cost a good file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "platform/FileSystem.h"
#include "reliability/ReliabilitySupport.h"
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

// Holds the first rename to a damaged name until resumed: the window in
// which a commit that found its file damaged sets the damage aside.
class PausedRename : public kvc_platform::FileSystem {
 public:
  PausedRename(kvcsession::Signal& paused, kvcsession::Signal& resume)
      : m_paused(paused), m_resume(resume) {}
  int renameAt(int folder, const char* from, const char* to) override {
    if (!m_done && std::strstr(to, ".damaged") != nullptr) {
      m_done = true;
      m_paused.post();
      m_resume.wait();
    }
    return kvc_platform::FileSystem::renameAt(folder, from, to);
  }
  bool paused() const { return m_done; }
  void release() { m_paused.post(); }

 private:
  kvcsession::Signal& m_paused;
  kvcsession::Signal& m_resume;
  bool m_done = false;
};

// True once /proc/locks shows process pid waiting for a flock.
bool waitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string word;
    while (words >> word && word != "->") {
    }
    if (word != "->") continue;
    std::string kind, advisory, mode, owner;
    if (words >> kind >> advisory >> mode >> owner && kind == "FLOCK" &&
        owner == std::to_string(pid))
      return true;
  }
  return false;
}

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
  // The captured lines that contain fragment.
  static size_t linesContaining(const std::string& fragment) {
    size_t count = 0;
    for (const kvctest::LogLine& line : kvctest::capturedLog())
      if (line.text.find(fragment) != std::string::npos) ++count;
    return count;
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
    seed("small", "k", "good");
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
      // A store file too large to be read takes no write: no commit may
      // replace what it cannot read.
      ASSERT_EQ(KVCacheSetValue(session, "big", "k2", "after"),
                c.journal ? KVC_STATUS_OK : KVC_STATUS_READ_FAILED)
          << c.name;
      EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK) << c.name;
      // Read through the counter too (the store key, derived once per
      // process, reads nothing here).
      if (c.journal) {
        EXPECT_EQ(freshValue("big", "k2").second, "after") << c.name;
      }
      // Another subdomain reads as ever, through the counter.
      EXPECT_EQ(freshValue("small", "k").second, "good") << c.name;
    }
    // The good file and the features are a few hundred bytes each.
    EXPECT_GT(counter.bytes, 0u) << c.name << ": the reads bypassed the counter";
    EXPECT_LT(counter.bytes, uint64_t{1} << 20) << c.name << ": the hole was read";
    if (c.journal) {
      // A journal beside a whole file is never read.
      EXPECT_EQ(read.first, KVC_STATUS_OK) << c.name;
      EXPECT_EQ(read.second, "good") << c.name;
      EXPECT_EQ(freshValue("big", "k").second, "good") << c.name;
      EXPECT_EQ(freshValue("big", "k2").second, "after") << c.name;
    } else {
      EXPECT_EQ(read.first, KVC_STATUS_READ_FAILED) << c.name;
      EXPECT_TRUE(
          kvctest::loggedContaining("holds 2147483647 bytes, more than the 67108864 a "
                                    "store file may hold"))
          << c.name;
      // Neither set aside nor overwritten: the file keeps its size.
      EXPECT_FALSE(kvctest::fileExists(pathOf("big") + ".damaged")) << c.name;
      struct stat st;
      ASSERT_EQ(0, ::stat(pathOf("big").c_str(), &st)) << c.name;
      EXPECT_EQ(st.st_size, huge) << c.name;
      EXPECT_EQ(freshValue("big", "k2").first, KVC_STATUS_READ_FAILED) << c.name;
      // Deleting the subdomain removes it; then the subdomain takes writes.
      Session session;
      ASSERT_EQ(KVCacheDeleteSubDomain(session, "big"), KVC_STATUS_OK) << c.name;
      ASSERT_EQ(KVCacheSetValue(session, "big", "k2", "after"), KVC_STATUS_OK) << c.name;
      ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK) << c.name;
      EXPECT_EQ(freshValue("big", "k2").second, "after") << c.name;
      EXPECT_EQ(freshValue("big", "k").first, KVC_STATUS_NOT_FOUND) << c.name;
    }
  }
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
    // Every call that met the held lock waited once and gave up once: the
    // read, the listing's read of the held file and the deletion's load.
    EXPECT_EQ(linesContaining("Gave up waiting 100 ms for the lock on the file:"), 3u);
  }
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
  // The reader finds the file damaged; before it moves the file aside,
  // another process changes the content.  What stands there now stays.
  const std::string found = "<KVCInfo><broken";
  const std::string good =
      kvcsession::documentText("<node id=\"race\"><key id=\"k\">committed</key></node>");
  struct Case {
    const char* name;
    bool sameInode;           // rewritten in place, else replaced by a new file
    const char* damagedText;  // written in place instead of a good text
  };
  const Case cases[] = {
      {"rewritten in place", true, nullptr},
      {"replaced", false, nullptr},
      // Same inode, same size, written at once: only the bytes differ.
      {"rewritten in place with other damage of the same size", true, "<KVCInfo><brokeN"},
  };
  for (const Case& c : cases) {
    ::unlink(pathOf("race").c_str());
    ::unlink((pathOf("race") + ".damaged").c_str());
    kvctest::writeFile(pathOf("race"), found);
    KVCacheStore reader;
    ASSERT_EQ(reader.initialize(), KVC_STATUS_OK);
    std::string text;
    ASSERT_EQ(reader.read(fileNameOf("race"), text, KVCacheStore::ReadMode::Plain).status,
              KVC_STATUS_OK);
    ASSERT_EQ(text, found) << c.name;
    if (!c.sameInode) ::unlink(pathOf("race").c_str());
    if (c.damagedText != nullptr) {
      const int fd = ::open(pathOf("race").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, c.damagedText, found.size(), 0), static_cast<ssize_t>(found.size()));
      ::close(fd);
    } else {
      kvcsession::writeStoreDocument(storeFolder(), "race", good);
    }
    EXPECT_FALSE(reader.handleCorruptedKVCFile(fileNameOf("race"), text)) << c.name;
    EXPECT_FALSE(kvctest::fileExists(pathOf("race") + ".damaged")) << c.name;
    if (c.damagedText != nullptr)
      EXPECT_EQ(kvctest::readFile(pathOf("race")), c.damagedText) << c.name;
    else
      EXPECT_EQ(freshValue("race", "k").second, "committed") << c.name;
  }
}

// A commit that found its file damaged moved it aside, let its lock go and
// wrote its own document without merging: a second process's commit that
// waited for that lock, and returned 0, was lost.  The rename is held open
// here through the platform layer while the second process commits.
TEST_F(HostileEntriesTest, ReplacingADamagedFileLosesNoOtherCommit) {
  seed("race", "base", "1");
  kvcsession::Signal firstRead, secondRead, goFirst, goSecond, paused, resume;
  auto committer = [](const char* key, const char* value, kvcsession::Signal& read,
                      kvcsession::Signal& go, PausedRename* layer) {
    // An unbounded wait blocks in the kernel, where the test sees the waiter
    // (a bounded wait polls).
    KVCacheSetLockTimeout(0);
    KVCacheSessionRef s = nullptr;
    const char* base = nullptr;
    const int failed = KVCacheCreateSession(1, &s) != KVC_STATUS_OK                 ? 1
                       : KVCacheGetValue(s, "race", "base", &base) != KVC_STATUS_OK ? 2
                       : KVCacheSetValue(s, "race", key, value) != KVC_STATUS_OK    ? 3
                                                                                    : 0;
    read.post();  // also after a failure: the test must not wait for ever
    if (!go.wait() || failed != 0) return failed != 0 ? failed : 4;
    if (layer == nullptr) return KVCacheCloseSession(s, true) == KVC_STATUS_OK ? 0 : 5;
    kvc_platform::ScopedFileSystem installed(*layer);
    const int status = KVCacheCloseSession(s, true) == KVC_STATUS_OK ? 0 : 5;
    if (!layer->paused()) layer->release();  // no rename to hold: the test goes on
    return status;
  };
  PausedRename layer(paused, resume);
  pid_t first = kvcrel::spawn([&] { return committer("a", "A", firstRead, goFirst, &layer); }, 60);
  pid_t second =
      kvcrel::spawn([&] { return committer("b", "B", secondRead, goSecond, nullptr); }, 60);
  ASSERT_TRUE(firstRead.wait());
  ASSERT_TRUE(secondRead.wait());
  const std::string damage = "<KVCInfo><node id=\"race\">torn";
  kvctest::writeFile(pathOf("race"), damage);

  goFirst.post();
  ASSERT_TRUE(paused.wait()) << "the first commit never set the damage aside";
  goSecond.post();
  // The second commit must be waiting for the lock before the first goes on.
  bool waiting = false;
  for (int poll = 0; poll < 20000 && !waiting; ++poll) {
    waiting = waitsForALock(second);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waiting) << "the second commit never waited for the lock";
  resume.post();
  EXPECT_EQ(0, kvcrel::reap(first));
  EXPECT_EQ(0, kvcrel::reap(second));

  EXPECT_EQ(freshValue("race", "a").second, "A") << "the first commit was lost";
  EXPECT_EQ(freshValue("race", "b").second, "B") << "the second commit was lost";
  int copies = 0;
  for (const std::string& name : kvcrel::entriesEndingWith(storeFolder(), ""))
    if (name.find(".damaged") != std::string::npos &&
        kvctest::readFile(storeFolder() + "/" + name) == damage)
      ++copies;
  EXPECT_EQ(1, copies) << "the damaged text was not kept";
}

}  // namespace
