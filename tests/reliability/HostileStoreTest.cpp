// Hostile store files and store folders, met through sessions: each gives a
// clear status, never a crash or a hang, never blocks its subdomain for
// good, and nothing it points to is touched (a file that does not parse and
// an entry that holds bytes are moved aside, never destroyed; one that holds
// none is removed by the next commit).  The outcome of every case is
// printed ("hostile:").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "reliability/ReliabilitySupport.h"
#include "store/KVCacheStore.h"
#include "testutil/TestStore.h"

namespace {

using kvctest::fileExists;
using kvctest::readFile;
using kvctest::writeFile;

constexpr uid_t kNobody = 65534;
constexpr off_t kHugeSize = 100 * 1024 * 1024;

// What an entry is, without following it.
struct Entry {
  bool present = false;
  mode_t type = 0;
  off_t size = 0;
  std::string content;  // regular files up to 1 MiB
  std::string target;   // symlinks
  bool operator==(const Entry& o) const {
    return present == o.present && type == o.type && size == o.size && content == o.content &&
           target == o.target;
  }
};

Entry inspect(const std::string& path) {
  Entry e;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return e;
  e.present = true;
  e.type = st.st_mode & S_IFMT;
  e.size = st.st_size;
  if (S_ISREG(st.st_mode) && st.st_size <= 1024 * 1024) e.content = readFile(path);
  if (S_ISLNK(st.st_mode)) {
    char buffer[4096];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n > 0) e.target.assign(buffer, static_cast<size_t>(n));
  }
  return e;
}

std::string fileNameOf(const char* subdomain) {
  KVCacheStore store;
  std::string name;
  store.getCacheDocFileName(subdomain, name);
  return name;
}

// Statuses a case's session calls gave, also across fork.
struct Outcome {
  std::atomic<uint32_t> read;
  std::atomic<uint32_t> list;
  std::atomic<uint32_t> set;
  std::atomic<uint32_t> commit;
  std::atomic<uint32_t> readBack;  // reading the key again in a new session
  std::atomic<bool> written;       // ... gave the value that was set
};

// The statuses a case expects.
struct Expected {
  uint32_t read, list, set, commit, readBack;
  bool written;
};

void expectOutcome(const char* kind, const char* name, const Expected& e, const Outcome& out) {
  EXPECT_EQ(e.read, out.read.load()) << name;
  EXPECT_EQ(e.list, out.list.load()) << name;
  EXPECT_EQ(e.set, out.set.load()) << name;
  EXPECT_EQ(e.commit, out.commit.load()) << name;
  EXPECT_EQ(e.readBack, out.readBack.load()) << name;
  EXPECT_EQ(e.written, out.written.load()) << name;
  std::printf(
      "hostile: store %s %s -> read 0x%X, list 0x%X, set 0x%X, commit 0x%X, read back 0x%X%s\n",
      kind, name, out.read.load(), out.list.load(), out.set.load(), out.commit.load(),
      out.readBack.load(), out.written.load() ? " (the value set)" : "");
}

// Reads, lists, then sets and commits "target"/"k", then reads it back.
void runSessions(Outcome* out) {
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return;
  const char* value = nullptr;
  out->read = KVCacheGetValue(session, "target", "k", &value);
  char** list = nullptr;
  out->list = KVCacheGetAllSubDomains(session, &list);
  if (out->list == KVC_STATUS_OK) KVCacheFreeKVStringList(session, &list);
  KVCacheCloseSession(session, false);

  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return;
  out->set = KVCacheSetValue(session, "target", "k", "written");
  out->commit = KVCacheCloseSession(session, true);

  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return;
  out->readBack = KVCacheGetValue(session, "target", "k", &value);
  out->written = out->readBack == KVC_STATUS_OK && std::string(value) == "written";
  KVCacheCloseSession(session, false);
}

// Runs runSessions as an unprivileged user (a child that gives up root).
void runSessionsUnprivileged(Outcome* out) {
  pid_t pid = kvcrel::spawn(
      [out] {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 10;
        runSessions(out);
        return 0;
      },
      60);
  EXPECT_EQ(0, kvcrel::reap(pid));
}

struct StoreCase {
  const char* name;
  bool unprivileged;
  std::function<void()> plant;  // makes the hostile entry
  Expected expected;
  // Checks what is left; gets the entry's state from before the sessions.
  std::function<void(const Entry& before)> check;
};

class HostileStoreTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override {
    TestStoreRoot::SetUp();
    ::alarm(300);  // a hang fails the run
    // Let an unprivileged child reach the store folder.
    ASSERT_EQ(0, ::chmod(root().c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root() + "/Orlyn").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(storeFolder().c_str(), 0777));
    ASSERT_EQ(0, ::chmod(storeFolder().c_str(), 0777));
    ASSERT_EQ(0, ::mkdir(outside().c_str(), 0777));
    // A store file as the library writes it, kept outside the store.
    KVCacheSessionRef session = nullptr;
    ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
    ASSERT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "target", "k", "outside"));
    ASSERT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, true));
    ASSERT_EQ(0, ::rename(target().c_str(), outsideFile().c_str()));
  }
  void TearDown() override {
    ::alarm(0);
    TestStoreRoot::TearDown();
  }

  std::string target() const { return storePath(fileNameOf("target")); }
  std::string outside() const { return root() + "/outside"; }
  std::string outsideFile() const { return outside() + "/stored.kvc"; }

  // An empty store folder, a real folder of mode 0777.
  void clearStoreFolder() {
    struct stat st;
    if (::lstat(storeFolder().c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      ::unlink(storeFolder().c_str());
    ::mkdir(storeFolder().c_str(), 0777);
    ::chmod(storeFolder().c_str(), 0777);
    for (const std::string& name : kvcrel::entriesEndingWith(storeFolder(), "")) {
      const std::string entry = storeFolder() + "/" + name;
      if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (const std::string& inner : kvcrel::entriesEndingWith(entry, ""))
          ::remove((entry + "/" + inner).c_str());
      }
      ::remove(entry.c_str());
    }
  }

  // No journal with content is ever left behind by a session that ended.
  void expectNoJournal(const char* name) {
    for (const std::string& entry : kvctest::storeEntries(storeFolder()))
      EXPECT_EQ(std::string::npos, entry.find(".journal")) << name << ": " << entry;
  }
};

TEST_F(HostileStoreTest, HostileStoreFilesGiveAClearStatusAndTheNextCommitReplacesThem) {
  const std::string outsideContent = readFile(outsideFile());
  // The commit wrote a new file at the name; the entry went without a copy.
  auto removed = [this](const Entry&) {
    EXPECT_EQ(S_IFREG, inspect(target()).type);
    EXPECT_FALSE(fileExists(target() + ".damaged"));
  };
  auto outsideUntouched = [this, outsideContent, removed](const Entry& before) {
    removed(before);
    EXPECT_EQ(outsideContent, readFile(outsideFile()));
  };
  // ... and the entry itself went aside, unchanged.
  auto entryAside = [this](const Entry& before) {
    EXPECT_TRUE(before == inspect(target() + ".damaged"));
    EXPECT_EQ(S_IFREG, inspect(target()).type);
  };
  auto movedAside = [this](const Entry& before) {
    Entry aside = inspect(target() + ".damaged");
    EXPECT_EQ(before.size, aside.size);
    EXPECT_EQ(before.content, aside.content);
    EXPECT_EQ(S_IFREG, inspect(target()).type);  // the commit wrote a new file
  };
  // read, list, set, commit, read back, value written
  const StoreCase cases[] = {
      {"empty file",
       false,
       [this] { writeFile(target(), ""); },
       {0x301, 0, 0, 0, 0, true},
       [this](const Entry&) { EXPECT_GT(inspect(target()).size, 0); }},
      {"100 MiB file",
       false,
       [this] {
         int fd = ::open(target().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(0, ::ftruncate(fd, kHugeSize));
         ASSERT_EQ(1, ::pwrite(fd, "<", 1, 0));
         ::close(fd);
       },
       // Too large to be read: refused, never set aside or overwritten.
       {0x302, 0, 0x302, 0, 0x302, false},
       [this](const Entry& before) {
         EXPECT_TRUE(before == inspect(target()));
         EXPECT_FALSE(fileExists(target() + ".damaged"));
       }},
      {"garbage",
       false,
       [this] { writeFile(target(), "\x01\x02 not a document <<<"); },
       {0x406, 0, 0, 0, 0, true},
       movedAside},
      {"folder",
       false,
       [this] { ASSERT_EQ(0, ::mkdir(target().c_str(), 0777)); },
       {0x30C, 0, 0, 0, 0, true},
       removed},
      {"folder with a file in it",
       false,
       [this] {
         ASSERT_EQ(0, ::mkdir(target().c_str(), 0777));
         writeFile(target() + "/inside", "kept");
       },
       {0x30C, 0, 0, 0, 0, true},
       [this](const Entry&) {
         EXPECT_EQ("kept", readFile(target() + ".damaged/inside"));
         EXPECT_EQ(S_IFREG, inspect(target()).type);
       }},
      {"FIFO",
       false,
       [this] { ASSERT_EQ(0, ::mkfifo(target().c_str(), 0666)); },
       {0x30C, 0, 0, 0, 0, true},
       removed},
      {"symlink to a store file",
       false,
       [this] { ASSERT_EQ(0, ::symlink(outsideFile().c_str(), target().c_str())); },
       {0x30C, 0, 0, 0, 0, true},
       outsideUntouched},
      {"dangling symlink",
       false,
       [this] { ASSERT_EQ(0, ::symlink((outside() + "/none").c_str(), target().c_str())); },
       {0x30C, 0, 0, 0, 0, true},
       [this, removed](const Entry& before) {
         removed(before);
         EXPECT_FALSE(fileExists(outside() + "/none"));
       }},
      {"hard link",
       false,
       [this] { ASSERT_EQ(0, ::link(outsideFile().c_str(), target().c_str())); },
       {0x30C, 0, 0, 0, 0, true},
       [this, outsideContent, entryAside](const Entry& before) {
         entryAside(before);
         EXPECT_EQ(outsideContent, readFile(outsideFile()));
       }},
      {"unreadable to the user",
       true,
       [this, outsideContent] {
         writeFile(target(), outsideContent);
         ASSERT_EQ(0, ::chmod(target().c_str(), 0000));
       },
       {0x304, 0, 0, 0, 0, true},
       entryAside},
  };
  for (const StoreCase& c : cases) {
    clearStoreFolder();
    c.plant();
    const Entry before = inspect(target());
    kvcrel::SharedMemory shared(sizeof(Outcome));
    Outcome* out = static_cast<Outcome*>(shared.data());
    if (c.unprivileged)
      runSessionsUnprivileged(out);
    else
      runSessions(out);
    expectOutcome("file", c.name, c.expected, *out);
    c.check(before);
    expectNoJournal(c.name);
  }
}

TEST_F(HostileStoreTest, HostileStoreFoldersGiveAClearStatus) {
  struct FolderCase {
    const char* name;
    bool unprivileged;
    std::function<void()> plant;
    Expected expected;
    std::function<void()> check;
  };
  const std::string otherStore = outside() + "/store";
  // read, list, set, commit, read back, value written
  const FolderCase cases[] = {
      {"missing",
       false,
       [this] { ASSERT_EQ(0, ::rmdir(storeFolder().c_str())); },
       {0x301, 0x31B, 0, 0, 0, true},
       [this] { EXPECT_EQ(0777u, kvctest::fileMode(storeFolder())); }},
      {"read-only",
       true,
       [this] {
         writeFile(target(), readFile(outsideFile()));
         ASSERT_EQ(0, ::chmod(target().c_str(), 0666));
         ASSERT_EQ(0, ::chmod(storeFolder().c_str(), 0555));
       },
       {0, 0x30B, 0, 0xA, 0, false},
       [this] {
         EXPECT_EQ(readFile(outsideFile()), readFile(target()));
         ASSERT_EQ(0, ::chmod(storeFolder().c_str(), 0777));
       }},
      {"symlink",
       false,
       [this, otherStore] {
         ASSERT_EQ(0, ::rmdir(storeFolder().c_str()));
         ASSERT_EQ(0, ::mkdir(otherStore.c_str(), 0777));
         ASSERT_EQ(0, ::chmod(otherStore.c_str(), 0777));
         ASSERT_EQ(0, ::symlink(otherStore.c_str(), storeFolder().c_str()));
         // A folder every user may write (sticky, as /tmp): anyone could
         // have planted the link.
         ASSERT_EQ(0, ::chmod((root() + "/Orlyn").c_str(), 01777));
       },
       {0x30C, 0x30C, 0x30C, 0, 0x30C, false},
       [this, otherStore] {
         // Such a link in the folder chain is refused: nothing lands in its
         // target.
         EXPECT_EQ(S_IFLNK, inspect(storeFolder()).type);
         EXPECT_FALSE(fileExists(otherStore + "/" + fileNameOf("target")));
         ASSERT_EQ(0, ::chmod((root() + "/Orlyn").c_str(), 0755));
       }},
  };
  for (const FolderCase& c : cases) {
    clearStoreFolder();
    c.plant();
    kvcrel::SharedMemory shared(sizeof(Outcome));
    Outcome* out = static_cast<Outcome*>(shared.data());
    if (c.unprivileged)
      runSessionsUnprivileged(out);
    else
      runSessions(out);
    expectOutcome("folder", c.name, c.expected, *out);
    c.check();
    expectNoJournal(c.name);
  }
}

}  // namespace
