// What a journal left behind may and may not do: a commit killed after its
// journal was flushed leaves a PENDING journal beside the untouched file;
// whatever file then takes the journal's place (restored from a backup,
// edited by hand, recreated, written by a program that knows no journal)
// must read exactly as it reads without any journal, and the next commit
// replaces the journal.  And a journal another user made, or one nobody may
// write, never fails a commit.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "api/KVCacheSessionInterface.h"
#include "platform/FileSystem.h"
#include "reliability/Attacker.h"
#include "reliability/PowerCutSupport.h"
#include "reliability/ReliabilitySupport.h"
#include "store/KVCacheStore.h"
#include "testutil/TestStore.h"

namespace {

using kvctest::readFile;
using kvctest::writeFile;

constexpr size_t kSector = 512;

// Ends the process at the first write to a store file: the journal of the
// commit under way has been written and flushed, the file not touched.
class EndsAtStoreFileWrite : public kvc_platform::FileSystem {
 public:
  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    const int fd = kvc_platform::FileSystem::openAt(folder, name, flags, mode);
    const std::string text = name;
    if (fd >= 0 && text.size() > 4 && text.compare(text.size() - 4, 4, ".kvc") == 0)
      m_storeFiles.insert(fd);
    return fd;
  }
  int close(int fd) override {
    m_storeFiles.erase(fd);
    return kvc_platform::FileSystem::close(fd);
  }
  ssize_t writeAt(int fd, const void* buffer, size_t length, off_t offset) override {
    if (m_storeFiles.count(fd) != 0) ::_exit(0);
    return kvc_platform::FileSystem::writeAt(fd, buffer, length, offset);
  }

 private:
  std::set<int> m_storeFiles;
};

// A store sealing under another machine's key.
class OtherMachineStore : public KVCacheStore {
 protected:
  KVCacheStatus obtainStoreKey(std::string& key) override {
    key = "0123456789abcdef0123456789abcdef";
    return KVC_STATUS_OK;
  }
};

std::string sealedWith(KVCacheStore& store, const std::string& text) {
  std::string copy = text;
  EXPECT_EQ(KVC_STATUS_OK, store.initialize());
  EXPECT_EQ(KVC_STATUS_OK, store.embedSignature(copy));
  return copy;
}

KVCacheStatus commitValue(const char* key, const char* value) {
  KVCacheSessionRef session = nullptr;
  KVCacheStatus status = KVCacheCreateSession(1, &session);
  if (status != KVC_STATUS_OK) return status;
  status = KVCacheSetValue(session, "alpha", key, value);
  if (status == KVC_STATUS_OK) status = KVCacheCommitSession(session);
  KVCacheCloseSession(session, false);
  return status;
}

int killedCommit(void*) {
  EndsAtStoreFileWrite layer;
  kvc_platform::ScopedFileSystem installed(layer);
  commitValue("k", "pending");
  return 1;  // the commit never reached its file
}

// What a fresh session reads of alpha: every key with its value, or the
// status of the listing.
std::string readAlpha() {
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return "no session";
  char** keys = nullptr;
  KVCacheStatus status = KVCacheGetAllKeysFromSubDomain(session, "alpha", &keys);
  std::string out = "status " + std::to_string(status);
  for (char** at = keys; at != nullptr && *at != nullptr; ++at) {
    const char* value = nullptr;
    KVCacheGetValue(session, "alpha", *at, &value);
    out += std::string(" ") + *at + "=" + (value != nullptr ? value : "(null)");
  }
  if (keys != nullptr) KVCacheFreeKVStringList(session, &keys);
  KVCacheCloseSession(session, false);
  return out;
}

class JournalRecoveryTest : public kvctest::TestStoreRoot {
 protected:
  std::string alphaPath() {
    KVCacheStore store;
    std::string name;
    EXPECT_EQ(KVC_STATUS_OK, store.getCacheDocFileName("alpha", name));
    return storePath(name);
  }
  std::string journalPath() { return alphaPath() + ".journal"; }
};

// How a newer file comes to stand beside the leftover journal: from the
// old text (unsealed) and the file's bytes (sealed), the bytes it holds.
struct NewerFile {
  const char* name;
  std::function<std::string(const std::string& oldText, const std::string& oldFile)> make;
  bool recreate;  // the old file is removed first, the newer one is a new file
};

TEST_F(JournalRecoveryTest, ALeftoverPendingJournalNeverOverridesANewerFile) {
  auto replaced = [](const std::string& text, const std::string& value) {
    std::string out = text;
    const std::string from = ">old-value<";
    out.replace(out.find(from), from.size(), ">" + value + "<");
    return out;
  };
  // A key in front of the others: the foreign text differs from the old one
  // in its first sector already.
  auto foreign = [](const std::string& text) {
    std::string out = text;
    const std::string node = "<node id=\"alpha\">";
    out.insert(out.find(node) + node.size(), "<key id=\"foreign\">written without journal</key>");
    KVCacheStore here;
    return sealedWith(here, out);
  };
  const NewerFile cases[] = {
      {"restored from another machine's backup",
       [&](const std::string& text, const std::string&) {
         OtherMachineStore other;
         return sealedWith(other, replaced(text, "from-backup"));
       },
       false},
      {"edited by hand",
       [](const std::string&, const std::string& file) {
         std::string out = file;
         const size_t at = out.find("old-value");
         out.replace(at, 3, "OLD");
         return out;
       },
       false},
      {"recreated after removal",
       [&](const std::string& text, const std::string&) { return replaced(text, "recreated"); },
       true},
      {"rewritten in place by a writer that knows no journal",
       [&](const std::string& text, const std::string&) { return foreign(text); }, false},
      {"that writer killed after its first sector",
       [&](const std::string& text, const std::string& file) {
         return foreign(text).substr(0, kSector) + file.substr(kSector);
       },
       false},
  };
  for (const NewerFile& c : cases) {
    SCOPED_TRACE(c.name);
    kvcpower::clearFolder(storeFolder());
    // Old: keys over several sectors.
    {
      KVCacheSessionRef session = nullptr;
      ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
      for (int i = 0; i < 30; ++i)
        KVCacheSetValue(session, "alpha", ("filler-" + std::to_string(i)).c_str(),
                        std::string(40, static_cast<char>('a' + i % 26)).c_str());
      KVCacheSetValue(session, "alpha", "k", "old-value");
      ASSERT_EQ(KVC_STATUS_OK, KVCacheCommitSession(session));
      KVCacheCloseSession(session, false);
    }
    const std::string oldFile = readFile(alphaPath());
    ASSERT_GT(oldFile.size(), 3 * kSector);
    std::string oldText;
    {
      KVCacheStore store;
      ASSERT_EQ(KVC_STATUS_OK, store.initialize());
      ASSERT_TRUE(store.unsealVerified(oldFile, oldText));
    }
    ASSERT_EQ(0, kvctest::runInChild(killedCommit, nullptr));
    ASSERT_EQ(oldFile, readFile(alphaPath()));  // the commit never touched its file
    const std::string journal = readFile(journalPath());
    ASSERT_FALSE(journal.empty());

    const std::string newer = c.make(oldText, oldFile);
    if (c.recreate) {
      ASSERT_EQ(0, ::unlink(alphaPath().c_str()));
    }
    writeFile(alphaPath(), newer);

    // The file reads exactly as it does without any journal (a damaged one
    // is moved aside by the read, and put back for the second).
    const std::string withJournal = readAlpha();
    EXPECT_EQ(journal, readFile(journalPath()));  // reading changed nothing
    ASSERT_EQ(0, ::rename(journalPath().c_str(), (journalPath() + ".aside").c_str()));
    ::unlink((alphaPath() + ".damaged").c_str());
    writeFile(alphaPath(), newer);
    const std::string withoutJournal = readAlpha();
    ASSERT_EQ(0, ::rename((journalPath() + ".aside").c_str(), journalPath().c_str()));
    ::unlink((alphaPath() + ".damaged").c_str());
    writeFile(alphaPath(), newer);
    EXPECT_EQ(withoutJournal, withJournal);
    EXPECT_EQ(std::string::npos, withJournal.find("k=pending"));

    // The next commit replaces the journal that did not match (a damaged
    // file fails the commit that finds it, as it does without journal).
    const KVCacheStatus next = commitValue("next", "1");
    if (withoutJournal.find("status 1030") == std::string::npos) {
      EXPECT_EQ(KVC_STATUS_OK, next);
      EXPECT_NE(KVCacheStore::JournalState::Pending,
                KVCacheStore::journalState(readFile(journalPath())));
    }
    EXPECT_EQ(std::string::npos, readAlpha().find("k=pending"));
  }
}

// A commit whose journal a write killed before it touched the file: the
// file, whole, is what readers see, and the next commit goes on from it.
TEST_F(JournalRecoveryTest, AJournalBesideTheWholeFileItWasWrittenForIsIgnored) {
  ASSERT_EQ(KVC_STATUS_OK, commitValue("k", "old-value"));
  ASSERT_EQ(0, kvctest::runInChild(killedCommit, nullptr));
  EXPECT_EQ(KVCacheStore::JournalState::Pending,
            KVCacheStore::journalState(readFile(journalPath())));
  EXPECT_EQ("status 0 k=old-value", readAlpha());
  EXPECT_EQ(KVC_STATUS_OK, commitValue("k", "new-value"));
  EXPECT_EQ("status 0 k=new-value", readAlpha());
  EXPECT_EQ(KVCacheStore::JournalState::Idle, KVCacheStore::journalState(readFile(journalPath())));
}

// The victim: another unprivileged user than the attacker.
constexpr uid_t kVictimUid = 65533;

int runAsOtherUser(const std::function<int()>& steps) {
  return kvcrel::reap(kvcrel::spawn(
      [&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kVictimUid) != 0 ||
            ::setuid(kVictimUid) != 0 || ::setuid(0) == 0)
          return kvcrel::kCouldNotDropRoot;
        return steps();
      },
      60));
}

class JournalOwnerTest : public kvcrel::AttackTest {};

struct PlantedJournal {
  const char* name;
  bool attackersOwn;  // else the victim's own file
  mode_t mode;
};

TEST_F(JournalOwnerTest, AJournalTheCommitterCannotWriteIsReplaced) {
  const PlantedJournal cases[] = {
      {"another user's, read-only", true, 0444},
      {"another user's, writable only by its owner", true, 0644},
      {"another user's, private", true, 0600},
      {"the committer's own, read-only", false, 0444},
  };
  const std::string file = storeFileOf("alpha");
  const std::string journal = file + ".journal";
  int round = 0;
  for (const PlantedJournal& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    ASSERT_EQ(KVC_STATUS_OK, commitValue("k", "before"));
    auto plant = [&] {
      if (::unlink(journal.c_str()) != 0) return 1;
      int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) return 2;
      const bool written = ::write(fd, "x", 1) == 1 && ::fchmod(fd, c.mode) == 0;
      ::close(fd);
      return written ? 0 : 3;
    };
    ASSERT_EQ(0, c.attackersOwn ? attack(plant) : runAsOtherUser(plant));
    const std::string value = "committed " + std::to_string(round);
    EXPECT_EQ(0, runAsOtherUser(
                     [&] { return commitValue("k", value.c_str()) == KVC_STATUS_OK ? 0 : 1; }));
    EXPECT_EQ("status 0 k=" + value, readAlpha());
    struct stat st;
    ASSERT_EQ(0, ::lstat(journal.c_str(), &st));
    EXPECT_EQ(kVictimUid, st.st_uid);
    EXPECT_EQ(KVCacheStore::JournalState::Idle, KVCacheStore::journalState(readFile(journal)));
  }
}

// A commit killed after its journal was flushed, with a value long enough
// that its text and the one before it differ in their first sector.
const std::string kLongPending(1000, 'p');
int killedLongCommit(void*) {
  EndsAtStoreFileWrite layer;
  kvc_platform::ScopedFileSystem installed(layer);
  commitValue("k", kLongPending.c_str());
  return 1;  // the commit never reached its file
}

TEST_F(JournalOwnerTest, AJournalTheCommitterCannotWriteStillStandsInForATornFile) {
  // The committer may read the journal but not write it: its read for
  // update must still find the text the journal holds, and its write then
  // replaces the journal.
  const std::string file = storeFileOf("alpha");
  const std::string journal = file + ".journal";
  ASSERT_EQ(KVC_STATUS_OK, commitValue("k", std::string(1500, 'b').c_str()));
  const std::string old = readFile(file);
  ASSERT_EQ(0, kvctest::runInChild(killedLongCommit, nullptr));
  const std::string pending = readFile(journal);
  ASSERT_EQ(KVCacheStore::JournalState::Pending, KVCacheStore::journalState(pending));
  uint64_t newSize = 0;
  for (size_t i = 0; i < 8; ++i)
    newSize |= uint64_t{static_cast<unsigned char>(pending[16 + i])} << (8 * i);
  const int64_t length = KVCacheStore::journalLength(pending);
  ASSERT_GT(length, 0);
  const std::string body = pending.substr(static_cast<size_t>(length) - newSize, newSize);
  ASSERT_GT(body.size(), kSector);
  ASSERT_NE(body.substr(0, kSector), old.substr(0, kSector));
  // Torn: the new text's first sector reached the disk, the rest did not.
  writeFile(file, body.substr(0, kSector) + old.substr(kSector));
  ASSERT_EQ(0, ::chown(journal.c_str(), kvcrel::kAttackerUid, kvcrel::kAttackerGid));
  ASSERT_EQ(0, ::chmod(journal.c_str(), 0644));

  EXPECT_EQ(0, runAsOtherUser([] { return commitValue("k2", "after") == KVC_STATUS_OK ? 0 : 1; }));
  EXPECT_EQ("status 0 k=" + kLongPending + " k2=after", readAlpha());
  struct stat st;
  ASSERT_EQ(0, ::lstat(journal.c_str(), &st));
  EXPECT_EQ(kVictimUid, st.st_uid);
  EXPECT_EQ(KVCacheStore::JournalState::Idle, KVCacheStore::journalState(readFile(journal)));
}

}  // namespace
