// The system calls of plain reads and listings, counted by kind through the
// FailingFileSystem layer: a file that verifies is read under one fstat and
// one read, and its journal is opened only when checking the seal would cost
// more than looking at the journal (files above kSealCheckedFirst bytes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/FailingFileSystem.h"

namespace {

using kvc_platform::FailingFileSystem;
using kvc_platform::FsCall;
using kvctest::readFile;
using kvctest::writeFile;

class StoreReadCallsTest : public storetest::StoreTest {
 protected:
  // A document of about the given size, with keys enough to reach it.
  static std::string textOfSize(size_t bytes) {
    std::string text =
        "<?xml version=\"1.0\" ?><KVCInfo><node id=\"__KVCMeta__\"><key id=\"version\">2</key>"
        "</node><node id=\"a\">";
    for (int i = 0; text.size() < bytes; ++i)
      text += "<key id=\"k" + std::to_string(i) + "\">value " + std::to_string(i) + "</key>";
    return text + "</node></KVCInfo>\n";
  }

  // What the calls since the layer was put in place did to the file name and
  // to its journal.
  struct Seen {
    int fileStats = 0;
    int fileReads = 0;
    int journalCalls = 0;
  };
  static Seen seen(const FailingFileSystem& layer, const std::string& name) {
    Seen s;
    for (const kvc_platform::FsCallRecord& call : layer.calls()) {
      if (call.subject.find(".journal") != std::string::npos) ++s.journalCalls;
      if (call.subject != name) continue;
      if (call.kind == FsCall::Stat) ++s.fileStats;
      if (call.kind == FsCall::Read) ++s.fileReads;
    }
    return s;
  }
};

TEST_F(StoreReadCallsTest, AVerifyingReadTakesOneStatAndOpensTheJournalOnlyForLargeFiles) {
  const struct {
    const char* what;
    size_t bytes;
    bool journalOpened;
  } cases[] = {
      {"small file", 300, false},
      {"file just below the limit", KVCacheStore::kSealCheckedFirst - 150, false},
      {"file just above the limit", KVCacheStore::kSealCheckedFirst, true},
      {"large file", 3 * KVCacheStore::kSealCheckedFirst, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "c2l6ZQ==.kvc";
    const std::string text = textOfSize(c.bytes);
    writeStoreFile(name, text);  // leaves an IDLE journal beside the file
    ASSERT_FALSE(readFile(storePath(name) + ".journal").empty());
    ASSERT_EQ(c.journalOpened, readFile(storePath(name)).size() > KVCacheStore::kSealCheckedFirst);

    FailingFileSystem layer;
    std::string read;
    {
      kvc_platform::ScopedFileSystem scoped(layer);
      ASSERT_EQ(0u, store.read(name, read, KVCacheStore::ReadMode::Plain).status);
    }
    EXPECT_EQ(text, read);
    const Seen s = seen(layer, name);
    EXPECT_EQ(1, s.fileStats);
    EXPECT_EQ(1, s.fileReads);
    // Opened, looked at, read and closed when it is looked at at all.
    EXPECT_EQ(c.journalOpened ? 4 : 0, s.journalCalls);
  }
}

// A file that another process rewrites between the read's open (which takes
// its size) and its lock is read whole as it then is: grown, shrunk or
// rewritten at its size, with no second fstat.
class RewriteBeforeLock : public FailingFileSystem {
 public:
  RewriteBeforeLock(std::string path, std::string bytes)
      : m_path(std::move(path)), m_bytes(std::move(bytes)) {}
  int lock(int fd, int operation) override {
    if (!m_done) {
      m_done = true;
      writeFile(m_path, m_bytes);  // in place: the reader's descriptor sees it
    }
    return FailingFileSystem::lock(fd, operation);
  }

 private:
  std::string m_path;
  std::string m_bytes;
  bool m_done = false;
};

TEST_F(StoreReadCallsTest, AFileChangedBeforeTheLockIsReadAsItIsUnderTheLock) {
  const std::string name = "Y2hhbmdl.kvc";
  const std::string before = textOfSize(600);
  const struct {
    const char* what;
    std::string text;  // "": the file is emptied
    KVCacheStatus status;
  } cases[] = {
      {"grown", textOfSize(20000), 0u},
      {"shrunk", textOfSize(200), 0u},
      {"same size", std::string(before).replace(before.find("value 1<"), 7, "VALUE 1"), 0u},
      // What a first commit that failed leaves: no file, as under the lock.
      {"emptied", "", KVC_STATUS_NO_STORE_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeStoreFile(name, before);
    RewriteBeforeLock layer(storePath(name), c.text.empty() ? "" : sealed(c.text));
    std::string read = "previous";
    {
      kvc_platform::ScopedFileSystem scoped(layer);
      ASSERT_EQ(c.status, store.read(name, read, KVCacheStore::ReadMode::Plain).status);
    }
    EXPECT_EQ(c.text.empty() ? "previous" : c.text, read);
    EXPECT_EQ(1, seen(layer, name).fileStats);
  }
}

TEST_F(StoreReadCallsTest, AListingReadsEachSmallFileUnderOneStatWithoutItsJournal) {
  std::vector<std::string> written;
  for (int i = 0; i < 5; ++i) {
    written.push_back("bGlzdC" + std::to_string(i) + ".kvc");
    writeStoreFile(written.back(), textOfSize(400 + 100 * i));
  }
  FailingFileSystem layer;
  std::vector<std::string> names;
  {
    kvc_platform::ScopedFileSystem scoped(layer);
    ASSERT_EQ(0u, store.listForReading(names));
    for (const std::string& name : written) {
      std::string text;
      EXPECT_EQ(0u, store.readListed(name, text).status) << name;
    }
    store.endListing();
  }
  for (const std::string& name : written) {
    const Seen s = seen(layer, name);
    EXPECT_EQ(1, s.fileStats) << name;
    EXPECT_EQ(1, s.fileReads) << name;
  }
  EXPECT_EQ(0, seen(layer, "").journalCalls);
  EXPECT_EQ(1u, layer.count(FsCall::List));
}

}  // namespace
