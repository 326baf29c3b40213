// The journal beside a store file: what a write cut short at each point
// leaves behind, and what readers and the next writer make of it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "StoreTestSupport.h"

namespace {

using kvctest::fileExists;
using kvctest::readFile;
using kvctest::writeFile;

const char kName[] = "YWJj.kvc";
// Texts of a few 512-byte sectors, so that a cut can tear them the way a
// disk does: whole sectors of one text or the other.
const std::string kOldText =
    "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"version\">2</key></node><node id=\"abc\">"
    "<key id=\"old\">a longer value that the next write drops again" +
    std::string(1200, 'o') + "</key></node></KVCInfo>";
const std::string kNewText =
    "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"version\">2</key></node><node id=\"abc\">"
    "<key id=\"new\">short" +
    std::string(600, 'n') + "</key></node></KVCInfo>";
const char kNewerText[] =
    "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"version\">2</key></node><node id=\"abc\">"
    "<key id=\"newer\">1</key></node></KVCInfo>";
constexpr size_t kSector = 512;

class JournalTest : public storetest::StoreTest {
 protected:
  std::string path() const { return storePath(kName); }
  std::string journal() const { return path() + ".journal"; }

  // Sealed under kOtherKey.
  std::string sealedUnderOtherKey(const std::string& text) {
    storetest::FixedKeyStore other(storetest::kOtherKey);
    EXPECT_EQ(0u, other.initialize());
    std::string copy = text;
    EXPECT_EQ(0u, other.embedSignature(copy));
    return copy;
  }

  // The journal a write of newSealed over a file holding oldBytes leaves
  // when it is cut short (PENDING).
  static std::string pending(const std::string& oldBytes, const std::string& newSealed) {
    return KVCacheStore::journalOf(oldBytes, newSealed);
  }
  KVCacheStore::JournalState journalState() const {
    return KVCacheStore::journalState(readFile(journal()));
  }

  // A write through a fresh document; its status.
  KVCacheStatus write(const std::string& text) {
    storetest::HeldFile document;
    document.subDomainID = "abc";
    std::string copy = text;
    return store.createCacheDocWithData(kName, copy, &document.hold);
  }
};

// The state a write leaves when it is cut short, and what readers must see.
struct DeathCase {
  const char* name;
  std::string file;     // content of the store file
  std::string journal;  // content of NAME.journal ("" for none)
  std::string expected;
};

TEST_F(JournalTest, ReadersTakeTheJournalOnlyForAFileThatIsNotWhole) {
  const std::string oldSealed = sealed(kOldText);
  const std::string newSealed = sealed(kNewText);
  ASSERT_LT(newSealed.size(), oldSealed.size());
  ASSERT_GT(newSealed.size(), kSector);
  const std::string tornFile = newSealed.substr(0, kSector) + oldSealed.substr(kSector);
  const std::string untruncated = newSealed + oldSealed.substr(newSealed.size());
  const std::string written = pending(oldSealed, newSealed);
  const std::string tornJournal = written.substr(0, written.size() - newSealed.size() / 2);
  std::string changedBody = written;
  changedBody[changedBody.size() - newSealed.size() + newSealed.find("short")] = 'S';
  const DeathCase cases[] = {
      {"cut short writing the journal", oldSealed, tornJournal, kOldText},
      {"cut short rewriting the file", tornFile, written, kNewText},
      {"cut short before truncating the file", untruncated, written, kNewText},
      {"cut short before marking the journal idle", newSealed, written, kNewText},
      {"cut short after creating the file", "", pending("", newSealed), kNewText},
      {"cut short before touching the file", oldSealed, written, kOldText},
      {"a later whole write by a program that knows no journal", sealed(kNewerText), written,
       kNewerText},
      {"journal cut short beside a torn file", tornFile, tornJournal, ""},
      {"journal sealed under another key", tornFile,
       pending(oldSealed, sealedUnderOtherKey(kNewText)), ""},
      {"journal without its signature", tornFile, pending(oldSealed, kNewText), ""},
      {"journal with one byte changed", tornFile, changedBody, ""},
      {"journal of the form before (the new text alone)", tornFile, newSealed, ""},
  };
  for (const DeathCase& c : cases) {
    for (bool forUpdate : {false, true}) {
      writeFile(path(), c.file);
      ::unlink(journal().c_str());
      if (!c.journal.empty()) writeFile(journal(), c.journal);

      storetest::HeldFile document;
      document.subDomainID = "abc";
      std::string text = "previous";
      KVCacheStatus status =
          store
              .read(kName, text,
                    forUpdate ? KVCacheStore::ReadMode::ForUpdate : KVCacheStore::ReadMode::Plain,
                    &document.hold)
              .status;
      if (c.expected.empty()) {
        // Nothing whole is left: the torn file is read as it is.
        EXPECT_EQ(0u, status) << c.name << forUpdate;
        EXPECT_NE(std::string(kOldText), text) << c.name << forUpdate;
        EXPECT_NE(std::string(kNewText), text) << c.name << forUpdate;
      } else {
        EXPECT_EQ(0u, status) << c.name << forUpdate;
        EXPECT_EQ(c.expected, text) << c.name << forUpdate;
      }
      // Reading changes nothing.
      EXPECT_EQ(c.file, readFile(path())) << c.name << forUpdate;
      EXPECT_EQ(!c.journal.empty(), fileExists(journal())) << c.name << forUpdate;
      if (!c.journal.empty()) {
        EXPECT_EQ(c.journal, readFile(journal())) << c.name << forUpdate;
      }
      if (!forUpdate) continue;

      // The next writer replaces the file and leaves its journal idle.
      ASSERT_NE(-1, document.documentFileHandle) << c.name;
      std::string newer = kNewerText;
      EXPECT_EQ(0u, store.createCacheDocWithData(kName, newer, &document.hold)) << c.name;
      EXPECT_EQ(sealed(kNewerText), readFile(path())) << c.name;
      EXPECT_EQ(KVCacheStore::JournalState::Idle, journalState()) << c.name;
    }
  }
}

TEST_F(JournalTest, EntriesPlantedAtTheJournalsNameNeverBlockAWrite) {
  const std::string newSealed = sealed(kNewText);
  const std::string elsewhere = root() + "/elsewhere";
  writeFile(elsewhere, newSealed);
  struct Case {
    const char* name;
    int (*plant)(const char* target, const char* journal);
    bool removable;  // else the write goes ahead without a journal
  };
  const Case cases[] = {
      {"symlink", [](const char* target, const char* j) { return ::symlink(target, j); }, true},
      {"hard link", [](const char* target, const char* j) { return ::link(target, j); }, true},
      {"FIFO", [](const char*, const char* j) { return ::mkfifo(j, 0666); }, true},
      {"empty folder", [](const char*, const char* j) { return ::mkdir(j, 0777); }, true},
      {"folder with a file in it",
       [](const char*, const char* j) {
         if (::mkdir(j, 0777) != 0) return -1;
         kvctest::writeFile(std::string(j) + "/inside", "x");
         return 0;
       },
       false},
  };
  for (const Case& c : cases) {
    writeStoreFile(kName, kOldText);
    ::unlink(journal().c_str());
    ASSERT_EQ(0, c.plant(elsewhere.c_str(), journal().c_str())) << c.name;
    std::string text;
    EXPECT_EQ(0u, store.read(kName, text, KVCacheStore::ReadMode::Plain).status) << c.name;
    EXPECT_EQ(kOldText, text) << c.name;
    EXPECT_EQ(0u, write(kNewerText)) << c.name;
    EXPECT_EQ(sealed(kNewerText), readFile(path())) << c.name;
    struct stat st;
    ASSERT_EQ(0, ::lstat(journal().c_str(), &st)) << c.name;
    if (c.removable) {
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << c.name;
      EXPECT_EQ(KVCacheStore::JournalState::Idle, journalState()) << c.name;
    } else {
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
      EXPECT_EQ("x", readFile(journal() + "/inside")) << c.name;
      ::unlink((journal() + "/inside").c_str());
      ::rmdir(journal().c_str());
    }
    EXPECT_EQ(newSealed, readFile(elsewhere)) << c.name;
    EXPECT_TRUE(storetest::canLockShared(path())) << c.name;
  }
}

// A write that fails half way (here: the file size limit) never leaves a
// file that reads back damaged, also not when the previous write was cut
// short.
struct FailedWriteCase {
  const char* name;
  bool previousWriteCut;  // the file is torn and its journal complete
  std::string expected;
};

TEST_F(JournalTest, WriteFailingHalfWayKeepsTheLastCompleteText) {
  const std::string oldSealed = sealed(kOldText);
  const std::string newSealed = sealed(kNewText);
  const std::string tornFile = newSealed.substr(0, kSector) + oldSealed.substr(kSector);
  const std::string big = "<KVCInfo><node id=\"abc\"><key id=\"k\">" + std::string(8192, 'x') +
                          "</key></node></KVCInfo>";
  const FailedWriteCase cases[] = {
      {"after a finished write", false, kOldText},
      {"after a write was cut short", true, kNewText},
  };
  for (const FailedWriteCase& c : cases) {
    ::unlink(journal().c_str());
    writeFile(path(), c.previousWriteCut ? tornFile : oldSealed);
    if (c.previousWriteCut) writeFile(journal(), pending(oldSealed, newSealed));
    storetest::Child child = storetest::startChild([&](int) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {1024, 1024};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
      storetest::HeldFile document;
      document.subDomainID = "abc";
      std::string current;
      if (store.read(kName, current, KVCacheStore::ReadMode::ForUpdate, &document.hold).status != 0)
        return 11;
      std::string copy = big;
      return store.createCacheDocWithData(kName, copy, &document.hold) == 2 ? 0 : 12;
    });
    EXPECT_EQ(0, storetest::finishChild(child)) << c.name;
    std::string text;
    EXPECT_EQ(0u, store.read(kName, text, KVCacheStore::ReadMode::Plain).status) << c.name;
    EXPECT_EQ(c.expected, text) << c.name;
    // The file itself is whole again: no journal is needed to read it.
    EXPECT_TRUE(store.unsealVerified(readFile(path()), text)) << c.name;
  }
}

TEST_F(JournalTest, FinishedWritesLeaveAnIdleJournalAndDeletionsNone) {
  writeStoreFile(kName, kOldText);
  EXPECT_EQ(KVCacheStore::JournalState::Idle, journalState());

  // A journal left by a write that was cut short goes with the file.
  writeFile(journal(), pending(sealed(kOldText), sealed(kNewText)));
  EXPECT_EQ(0u, store.deleteCacheDoc(kName));
  EXPECT_FALSE(fileExists(path()));
  EXPECT_FALSE(fileExists(journal()));

  // The journal of a deleted file is not brought back by the next write.
  std::string text;
  EXPECT_EQ(0x301u, store.read(kName, text, KVCacheStore::ReadMode::Plain).status);
}

TEST_F(JournalTest, AJournalBesideAFileThatAReadCreatedIsNeverUsed) {
  // A journal without a file belongs to no file: a commit that creates the
  // file anew must not bring back what the journal holds.
  writeFile(journal(), pending("", sealed(kOldText)));
  storetest::HeldFile document;
  document.subDomainID = "abc";
  std::string text = "previous";
  EXPECT_EQ(
      0x301u,
      store.readAtPath(path(), text, KVCacheStore::ReadMode::ForUpdateMayCreate, &document.hold)
          .status);
  EXPECT_EQ("previous", text);
  EXPECT_FALSE(kvctest::loggedContaining("Found empty file"));
  std::string newer = kNewerText;
  EXPECT_EQ(0u, store.createCacheDocWithData(kName, newer, &document.hold));
  EXPECT_EQ(0u, store.read(kName, text, KVCacheStore::ReadMode::Plain).status);
  EXPECT_EQ(kNewerText, text);
}

TEST_F(JournalTest, FileDeletedWhileItsWriterWaitedGetsNoJournal) {
  for (bool recreated : {false, true}) {
    writeStoreFile(kName, kOldText);
    ::unlink(journal().c_str());
    storetest::HeldFile document;
    document.subDomainID = "abc";
    std::string current;
    ASSERT_EQ(0u,
              store.read(kName, current, KVCacheStore::ReadMode::ForUpdate, &document.hold).status);
    ASSERT_EQ(0, ::unlink(path().c_str()));
    if (recreated) writeFile(path(), sealed(kOldText));
    std::string text = kNewText;
    EXPECT_EQ(0u, store.createCacheDocWithData(kName, text, &document.hold)) << recreated;
    EXPECT_FALSE(fileExists(journal())) << recreated;
    EXPECT_EQ(recreated, fileExists(path())) << recreated;
    if (recreated) {
      EXPECT_EQ(sealed(kOldText), readFile(path()));
    }
  }
}

TEST_F(JournalTest, AJournalUnlinkedOrLinkedAgainWhileItsWriterHeldTheFileIsWrittenAtItsName) {
  // The read for update opens the journal for the write; what happens to
  // its name before the write (a deletion of the subdomain, which takes no
  // lock, removes the journal first; another user may link it elsewhere)
  // must not make the write journal into a file that no reader finds, or
  // that another name shares.
  struct Case {
    const char* name;
    bool linked;  // a second link, else the journal removed
  };
  const std::string other = storePath("elsewhere");
  for (const Case& c : {Case{"linked again", true}, Case{"removed", false}}) {
    ::unlink(other.c_str());
    writeStoreFile(kName, kOldText);
    ASSERT_EQ(KVCacheStore::JournalState::Idle, journalState()) << c.name;
    storetest::HeldFile document;
    document.subDomainID = "abc";
    std::string current;
    ASSERT_EQ(0u,
              store.read(kName, current, KVCacheStore::ReadMode::ForUpdate, &document.hold).status)
        << c.name;
    const std::string before = readFile(journal());
    if (c.linked)
      ASSERT_EQ(0, ::link(journal().c_str(), other.c_str())) << c.name;
    else
      ASSERT_EQ(0, ::unlink(journal().c_str())) << c.name;
    std::string text = kNewText;
    EXPECT_EQ(0u, store.createCacheDocWithData(kName, text, &document.hold)) << c.name;
    EXPECT_EQ(text, readFile(path())) << c.name;
    // The journal at its name is this write's, idle, and has one link.
    struct stat st;
    ASSERT_EQ(0, ::lstat(journal().c_str(), &st)) << c.name;
    EXPECT_EQ(1u, st.st_nlink) << c.name;
    EXPECT_EQ(KVCacheStore::JournalState::Idle, journalState()) << c.name;
    const std::string written = readFile(journal());
    EXPECT_EQ(text, written.substr(written.size() - text.size())) << c.name;
    if (c.linked) {
      EXPECT_EQ(before, readFile(other)) << c.name << ": the other name was written through";
    }
  }
  ::unlink(other.c_str());
}

struct VerifyCase {
  const char* name;
  std::string sealedText;
  bool complete;
};

TEST_F(JournalTest, OnlyCompleteSealedTextsVerify) {
  const std::string good = sealed(kNewText);
  const size_t node = good.find("<node id=\"__kvcps__\">");
  const VerifyCase cases[] = {
      {"complete", good, true},
      {"with a line break after the root", sealed(std::string(kNewText) + "\n"), true},
      {"cut short", good.substr(0, good.size() - 1), false},
      {"one byte changed", std::string(good).replace(good.find("short"), 1, "S"), false},
      {"under another key", sealedUnderOtherKey(kNewText), false},
      {"without signature", kNewText, false},
      {"signature not before the closing tag",
       good.substr(0, node + 72) + "<x/>" + good.substr(node + 72), false},
      {"text added before the signature", good.substr(0, node) + "<x/>" + good.substr(node), false},
      {"signature value one character short", std::string(good).erase(node + 35, 1), false},
      {"empty", "", false},
  };
  for (const VerifyCase& c : cases) {
    std::string text = "previous";
    kvctest::clearLog();
    EXPECT_EQ(c.complete, store.unsealVerified(c.sealedText, text)) << c.name;
    if (c.complete) {
      EXPECT_EQ(c.sealedText.substr(0, node) + c.sealedText.substr(node + 72), text) << c.name;
    } else {
      EXPECT_EQ("previous", text) << c.name;
    }
    EXPECT_TRUE(kvctest::capturedLog().empty()) << c.name;
  }
}

}  // namespace
