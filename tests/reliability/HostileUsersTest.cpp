// An unprivileged local user against root's sessions: folders planted to
// lead root elsewhere, store files nested deeply enough to overflow a
// parser's stack, and the library's reserved ids used as subdomains.  Each
// attack runs as uid 65534 in a child that gave up root, each victim in a
// child of its own, so that a crash shows as a failed case.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "platform/PlatformFolder.h"
#include "platform/PlatformPaths.h"
#include "reliability/Attacker.h"
#include "reliability/ReliabilitySupport.h"
#include "session/KVCacheSession.h"
#include "session/SessionTestSupport.h"
#include "support/KVCacheLog.h"

namespace {

using kvcrel::AttackTest;
using kvctest::fileExists;
using kvctest::readFile;

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A stored text (unsigned, as anyone can write one) whose node holds a key
// nested levels deep.
std::string deepDocument(const char* node, size_t levels) {
  return std::string(
             "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key>"
             "<key id=\"IsValid\">1</key><key id=\"TimeStamp\">5</key></node>"
             "<node id=\"") +
         node + "\"><key id=\"k\">" + repeat("<x>", levels) + repeat("</x>", levels) +
         "</key></node></KVCInfo>";
}

// Writes content to path, replacing what is there (store files are 0666).
int writeAsIs(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (fd < 0) return 1;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return ok ? 0 : 2;
}

// Runs fn on a thread with a stack of stackBytes (0: this thread).
void onStack(size_t stackBytes, const std::function<void()>& fn) {
  if (stackBytes == 0) {
    fn();
    return;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)) == 0)
    pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// What root's sessions got, shared with the victim child.
struct Reading {
  std::atomic<uint32_t> read;
  std::atomic<uint32_t> list;
  std::atomic<bool> listed;  // the list named "seed"
  std::atomic<uint32_t> set;
  std::atomic<uint32_t> commit;
  std::atomic<bool> readBack;  // a new session read the value set
};

bool listContains(KVCacheSessionRef session, const char* id, uint32_t* status) {
  char** list = nullptr;
  *status = KVCacheGetAllSubDomains(session, &list);
  if (*status != KVC_STATUS_OK) return false;
  bool found = false;
  for (char** p = list; *p != nullptr; ++p) found = found || std::strcmp(*p, id) == 0;
  KVCacheFreeKVStringList(session, &list);
  return found;
}

class HostileUsersTest : public AttackTest {
 protected:
  void SetUp() override {
    AttackTest::SetUp();
    if (IsSkipped()) return;
    KVCacheSessionRef session = nullptr;
    ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
    ASSERT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "seed", "k", "v"));
    ASSERT_EQ(KVC_STATUS_OK, KVCacheSetFeatureStatus(session, "seed", "beta", 3));
    ASSERT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, true));
  }
};

// A store file nested 40,000 levels deep overflowed the stack of every
// reader, and 5,000 levels sufficed on a 1 MiB thread stack; the file was
// never moved aside, so every later read crashed again.
TEST_F(HostileUsersTest, ADeeplyNestedStoreFileCrashesNoReader) {
  const struct {
    size_t levels;
    size_t stack;
  } cases[] = {{40000, 0}, {5000, 1 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels, stack " + std::to_string(c.stack));
    const std::string target = storeFileOf("target");
    ::unlink(target.c_str());
    ::unlink((target + ".damaged").c_str());
    const std::string planted = deepDocument("target", c.levels);
    ASSERT_EQ(0, attack([&] { return writeAsIs(target, planted); }));

    kvcrel::SharedMemory shared(sizeof(Reading));
    Reading* out = new (shared.data()) Reading();
    EXPECT_EQ(0, kvcrel::runAsVictim([&] {
                onStack(c.stack, [out] {
                  KVCacheSessionRef s = nullptr;
                  if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return;
                  const char* value = nullptr;
                  out->read = KVCacheGetValue(s, "target", "k", &value);
                  uint32_t list = 0;
                  out->listed = listContains(s, "seed", &list);
                  out->list = list;
                  out->set = KVCacheSetValue(s, "target", "k", "root");
                  out->commit = KVCacheCloseSession(s, true);
                  if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return;
                  out->readBack = KVCacheGetValue(s, "target", "k", &value) == KVC_STATUS_OK &&
                                  std::string(value) == "root";
                  KVCacheCloseSession(s, false);
                });
                return 0;
              }))
        << "the reader must not crash";
    EXPECT_EQ(KVC_STATUS_DAMAGED_DOCUMENT, out->read.load());
    EXPECT_EQ(KVC_STATUS_OK, out->list.load());
    EXPECT_TRUE(out->listed.load());
    EXPECT_EQ(KVC_STATUS_OK, out->set.load());
    EXPECT_EQ(KVC_STATUS_OK, out->commit.load());
    EXPECT_TRUE(out->readBack.load());
    EXPECT_EQ(planted, readFile(target + ".damaged")) << "moved aside, not destroyed";
  }
}

// Planted in the shared features file, deep nesting crashed listing and
// every feature read and write, for every user.
TEST_F(HostileUsersTest, ADeeplyNestedFeaturesFileBreaksNobodysFeatures) {
  const std::string features = storeFileOf("__kvc_features__");
  ASSERT_TRUE(fileExists(features));
  ASSERT_EQ(0, attack([&] { return writeAsIs(features, deepDocument("seed", 40000)); }));

  kvcrel::SharedMemory shared(sizeof(Reading));
  Reading* out = new (shared.data()) Reading();
  EXPECT_EQ(0, kvcrel::runAsVictim([out] {
              KVCacheSessionRef s = nullptr;
              if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
              uint32_t list = 0;
              out->listed = listContains(s, "seed", &list);
              out->list = list;
              int32_t status = 0;
              out->read = KVCacheGetFeatureStatus(s, "seed", "beta", &status);
              out->set = KVCacheSetFeatureStatus(s, "seed", "beta", 4);
              out->commit = KVCacheCloseSession(s, true);
              return 0;
            }));
  EXPECT_EQ(KVC_STATUS_OK, out->list.load());
  EXPECT_TRUE(out->listed.load()) << "the other store files are still listed";
  // Listing looked the features document up first and found it damaged.
  EXPECT_EQ(KVC_STATUS_NO_STORE_FILE, out->read.load());
  EXPECT_EQ(KVC_STATUS_OK, out->set.load());
  EXPECT_EQ(KVC_STATUS_OK, out->commit.load());

  // Every user reads the features again, the attacker included.
  for (bool asAttacker : {false, true}) {
    SCOPED_TRACE(asAttacker ? "as the attacker" : "as root");
    auto readBack = [] {
      KVCacheSessionRef s = nullptr;
      if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
      int32_t status = 0;
      uint32_t list = 0;
      bool ok = KVCacheGetFeatureStatus(s, "seed", "beta", &status) == KVC_STATUS_OK &&
                status == 4 && listContains(s, "seed", &list);
      KVCacheCloseSession(s, false);
      return ok ? 0 : 2;
    };
    EXPECT_EQ(0, asAttacker ? attack(readBack) : kvcrel::runAsVictim(readBack));
  }
}

// One "delete __KVCMeta__" by any user removed the meta node of the shared
// features document, and from then on every feature read and write failed.
TEST_F(HostileUsersTest, ReservedIdsGiveNoHoldOnTheSharedRecords) {
  const std::string features = storeFileOf("__kvc_features__");
  const std::string before = readFile(features);
  ASSERT_FALSE(before.empty());
  const std::vector<std::function<KVCacheStatus(KVCacheSessionRef)>> attempts = {
      [](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, "__KVCMeta__"); },
      [](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, "__kvc_features__"); },
      [](KVCacheSessionRef s) {
        return KVCacheDeleteKeyInSubDomain(s, "__kvc_features__", "VERSION");
      },
      [](KVCacheSessionRef s) { return KVCacheSetValue(s, "__kvc_features__", "k", "v"); },
      [](KVCacheSessionRef s) { return KVCacheSetValue(s, "__kvcps__", "sig", "forged"); },
      [](KVCacheSessionRef s) { return KVCacheDeleteAllFeaturesFromSubDomain(s, "__KVCMeta__"); },
      [](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "__KVCMeta__", "VERSION", 9); },
  };
  // The attacker's exit status: 0, or 1 + the first attempt not refused.
  EXPECT_EQ(0, attack([&] {
              KVCacheSessionRef s = nullptr;
              if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 99;
              for (size_t i = 0; i < attempts.size(); ++i) {
                if (attempts[i](s) != KVC_STATUS_INVALID_ARGUMENT) {
                  KVCacheCloseSession(s, true);
                  return static_cast<int>(i + 1);
                }
              }
              return KVCacheCloseSession(s, true) == KVC_STATUS_OK ? 0 : 98;
            }));
  EXPECT_EQ(before, readFile(features)) << "the features document is untouched";
  EXPECT_EQ(0, kvcrel::runAsVictim([] {
              KVCacheSessionRef s = nullptr;
              if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
              int32_t status = 0;
              bool ok = KVCacheGetFeatureStatus(s, "seed", "beta", &status) == KVC_STATUS_OK &&
                        status == 3 &&
                        KVCacheSetFeatureStatus(s, "seed", "gamma", 1) == KVC_STATUS_OK;
              return ok && KVCacheCloseSession(s, true) == KVC_STATUS_OK ? 0 : 2;
            }))
      << "root's features still read and write";
}

// With the base of another user's choosing (a --root into a folder that user
// made first), or an "Orlyn" that user planted, root would create, rename
// and remove store files wherever the planted link pointed.
TEST_F(HostileUsersTest, RootIsNotLedByAnotherUsersFolders) {
  using kvc_platform::openStoreFolder;
  using kvc_platform::StoreFolderAccess;
  const std::string victim = root() + "/victim";  // root's folder, 0755
  ASSERT_EQ(0, ::mkdir(victim.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(victim.c_str(), 0755));
  auto victimUntouched = [&] {
    struct stat st;
    EXPECT_EQ(0, ::stat(victim.c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_TRUE(kvcrel::entriesEndingWith(victim, "").empty());
  };

  // 1. The attacker's own folder as the base, with "Orlyn" a link to root's.
  const std::string copy = attackerFolder() + "/copy";
  ASSERT_EQ(0, ::chmod(attackerFolder().c_str(), 0755));
  ASSERT_EQ(0, attack([&] {
              return ::mkdir(copy.c_str(), 0755) == 0 &&
                             ::symlink(victim.c_str(), (copy + "/Orlyn").c_str()) == 0
                         ? 0
                         : 1;
            }));
  for (StoreFolderAccess access : {StoreFolderAccess::Create, StoreFolderAccess::OpenOnly}) {
    kvc_platform::StoreFolderError error;
    EXPECT_EQ(-1, openStoreFolder(copy.c_str(), access, &error));
    EXPECT_STREQ("belongs to another user", error.reason);
  }
  victimUntouched();

  // 2. A shared sticky base (like /tmp): the attacker plants and removes a
  //    link at "Orlyn" as fast as it can while root opens and creates the
  //    chain again and again.  Root never goes through the link.
  const std::string shared = root() + "/shared";
  ASSERT_EQ(0, ::mkdir(shared.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  const std::string orlyn = shared + "/Orlyn";
  kvcrel::SharedMemory flag(sizeof(std::atomic<bool>));
  std::atomic<bool>* stop = new (flag.data()) std::atomic<bool>(false);
  pid_t attacker = kvcrel::spawn(
      [&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kvcrel::kAttackerGid) != 0 ||
            ::setuid(kvcrel::kAttackerUid) != 0)
          return kvcrel::kCouldNotDropRoot;
        while (!stop->load()) {
          ::symlink(victim.c_str(), orlyn.c_str());
          ::unlink(orlyn.c_str());
        }
        return 0;
      },
      60);
  int opened = 0;
  int refused = 0;
  struct stat victimStat;
  ASSERT_EQ(0, ::stat(victim.c_str(), &victimStat));
  for (int round = 0; round < 3000; ++round) {
    kvc_platform::StoreFolderError error;
    int fd = openStoreFolder(shared.c_str(), StoreFolderAccess::Create, &error);
    if (fd < 0) {
      ++refused;
      // The link was there, or had been there and was gone again.
      const std::string reason = error.reason;
      EXPECT_TRUE(reason == "is a symbolic link" || reason == "changed while it was opened" ||
                  reason == "does not exist")
          << reason << ": " << error.folder;
      continue;
    }
    ++opened;
    struct stat st;
    EXPECT_EQ(0, ::fstat(fd, &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0777u, st.st_mode & 07777);
    ::close(fd);
    // Root removes its chain again, so that the next round creates it.
    ::rmdir((orlyn + "/KVCache").c_str());
    ::rmdir(orlyn.c_str());
  }
  stop->store(true);
  EXPECT_EQ(0, kvcrel::reap(attacker));
  std::printf("hostile: %d chains opened, %d refused at a planted link\n", opened, refused);
  victimUntouched();
  // Once the attacker stops, root opens the chain.
  int fd = openStoreFolder(shared.c_str(), StoreFolderAccess::Create, nullptr);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

// The same attacks met by root's sessions: with the store root inside the
// attacker's folder, or under a shared sticky folder where the attacker
// planted "Orlyn" first as a link, nothing is read, created or written
// through the link.
TEST_F(HostileUsersTest, RootsSessionsAreNotLedByAnotherUsersFolders) {
  const std::string victim = root() + "/victim";
  ASSERT_EQ(0, ::mkdir(victim.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(victim.c_str(), 0755));
  // A store folder as root would have made it, inside root's folder: a read
  // through the link would find this file.
  ASSERT_EQ(0, ::mkdir((victim + "/KVCache").c_str(), 0777));
  const std::string bait =
      victim + "/KVCache/" + storeFileOf("app").substr(storeFolder().size() + 1);
  kvctest::writeFile(bait, deepDocument("app", 1));
  const std::string baitBefore = readFile(bait);

  ASSERT_EQ(0, ::chmod(attackerFolder().c_str(), 0755));
  const std::string copy = attackerFolder() + "/copy";
  const std::string shared = root() + "/shared";
  ASSERT_EQ(0, ::mkdir(shared.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  ASSERT_EQ(0, attack([&] {
              bool ok = ::mkdir(copy.c_str(), 0755) == 0 &&
                        ::symlink(victim.c_str(), (copy + "/Orlyn").c_str()) == 0 &&
                        ::symlink(victim.c_str(), (shared + "/Orlyn").c_str()) == 0;
              return ok ? 0 : 1;
            }));

  for (const std::string& base : {copy, shared}) {
    SCOPED_TRACE(base);
    kvcrel::SharedMemory memory(sizeof(Reading));
    Reading* out = new (memory.data()) Reading();
    EXPECT_EQ(0, kvcrel::runAsVictim([&] {
                kvc_platform::setCommonFilesDirOverride(base.c_str());
                KVCacheSessionRef s = nullptr;
                if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
                const char* value = nullptr;
                out->read = KVCacheGetValue(s, "app", "k", &value);
                uint32_t list = 0;
                listContains(s, "app", &list);
                out->list = list;
                out->set = KVCacheSetValue(s, "app", "k", "root");
                out->commit = KVCacheCloseSession(s, true);
                return 0;
              }));
    // Refused as a store file planted in the folder would be.
    EXPECT_EQ(KVC_STATUS_OPEN_OR_LOCK_FAILED, out->read.load()) << "nothing read through the link";
    EXPECT_EQ(KVC_STATUS_OPEN_OR_LOCK_FAILED, out->list.load());
    EXPECT_EQ(KVC_STATUS_OPEN_OR_LOCK_FAILED, out->set.load()) << "nothing written through it";
    EXPECT_EQ(KVC_STATUS_OK, out->commit.load()) << "nothing was left to commit";
    std::printf("hostile: root under %s -> read 0x%X, list 0x%X, set 0x%X, commit 0x%X\n",
                base == copy ? "the attacker's root" : "a planted Orlyn", out->read.load(),
                out->list.load(), out->set.load(), out->commit.load());
    EXPECT_EQ(baitBefore, readFile(bait));
    EXPECT_EQ((std::vector<std::string>{"KVCache"}), kvcrel::entriesEndingWith(victim, ""));
    EXPECT_EQ(1u, kvcrel::entriesEndingWith(victim + "/KVCache", "").size());
  }
}

// What the attacker leaves at a store file's name.
enum class Planted { HardLink, Fifo, Symlink, FilledFolder, Lease };

struct PlantedCase {
  const char* name;
  Planted planted;
  bool features;      // planted at the shared features document
  bool holdsBytes;    // the commit moves it aside (else it removes it)
  const char* words;  // the reason the read's line gives
};

// The attacker's steps for a planted entry at target, holding a lease until
// release is signalled (or at once for the others).
int plantAs(Planted planted, const std::string& target, const std::string& own,
            kvcsession::Signal& ready, kvcsession::Signal& release) {
  const std::string content = readFile(target);
  int status = 0;
  switch (planted) {
    case Planted::HardLink:
      // Into the attacker's private folder: the store cannot reach that name.
      status = ::link(target.c_str(), own.c_str());
      break;
    case Planted::Fifo:
      status = ::unlink(target.c_str()) == 0 ? ::mkfifo(target.c_str(), 0666) : -1;
      break;
    case Planted::Symlink:
      status = ::unlink(target.c_str()) == 0 ? ::symlink(own.c_str(), target.c_str()) : -1;
      break;
    case Planted::FilledFolder:
      status = ::unlink(target.c_str()) == 0 && ::mkdir(target.c_str(), 0777) == 0 &&
                       writeAsIs(target + "/inside", "planted") == 0
                   ? 0
                   : -1;
      break;
    case Planted::Lease: {
      // The attacker's own copy, under a write lease: every open of it by
      // another process fails (or waits for the lease to be broken).
      ::signal(SIGIO, SIG_IGN);
      int fd = -1;
      if (::unlink(target.c_str()) != 0 || writeAsIs(target, content) != 0 ||
          (fd = ::open(target.c_str(), O_RDONLY)) < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        ready.post();  // the test goes on, and fails on what it finds
        return 2;
      }
      ready.post();
      release.wait();
      ::close(fd);
      return 0;
    }
  }
  ready.post();
  return status == 0 ? 0 : 1;
}

// What root's sessions got after the attack.
struct AfterPlant {
  std::atomic<uint32_t> read;
  std::atomic<bool> readNamed;  // the read's error line named the file and the reason
  std::atomic<uint32_t> list;
  std::atomic<bool> listedSeed;
  std::atomic<bool> listNamedUnread;  // the listing reported the file it could not read
  std::atomic<uint32_t> set;
  std::atomic<uint32_t> commit;
  std::atomic<bool> readBack;
};

std::vector<std::string> g_errorLines;
void keepErrors(KVCLogLevel level, const char* message) {
  if (level == KVC_LOG_ERROR) g_errorLines.emplace_back(message);
}

// One hard link into a private folder, a FIFO, a symlink, a folder with
// entries or a lease on the attacker's own copy blocked a subdomain (or,
// at the features document, every subdomain's features) for good: every
// get, set and delete failed, and the listing left it out in silence.
TEST_F(HostileUsersTest, APlantedEntryIsReportedAndTheNextCommitReplacesIt) {
  const PlantedCase cases[] = {
      {"hard link", Planted::HardLink, false, true, "has more than one link"},
      {"FIFO", Planted::Fifo, false, false, "is a FIFO, socket or device"},
      {"symlink", Planted::Symlink, false, false, "is a symbolic link"},
      {"folder with entries", Planted::FilledFolder, false, true, "is a folder with entries in it"},
      {"lease", Planted::Lease, false, true, "is held under a lease by another process"},
      {"hard link to the features", Planted::HardLink, true, true, "has more than one link"},
      {"FIFO at the features", Planted::Fifo, true, false, "is a FIFO, socket or device"},
  };
  int round = 0;
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string subdomain = "app" + std::to_string(round);
    const std::string own = attackerFolder() + "/own" + std::to_string(round++);
    {
      KVCacheSessionRef s = nullptr;
      ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &s));
      ASSERT_EQ(KVC_STATUS_OK, KVCacheSetValue(s, subdomain.c_str(), "k", "before"));
      ASSERT_EQ(KVC_STATUS_OK, KVCacheSetFeatureStatus(s, subdomain.c_str(), "f", 1));
      ASSERT_EQ(KVC_STATUS_OK, KVCacheCloseSession(s, true));
    }
    const std::string target =
        c.features ? storeFileOf("__kvc_features__") : storeFileOf(subdomain.c_str());
    if (c.planted == Planted::Symlink) kvctest::writeFile(own, "the attacker's");
    // The attacker's hard link and copy hold the file's text (read now: an
    // open of the leased copy would wait for the lease to be broken).
    const std::string plantedContent = readFile(target);
    ::chown(attackerFolder().c_str(), kvcrel::kAttackerUid, kvcrel::kAttackerGid);
    kvcsession::Signal ready, release;
    pid_t attacker = kvcrel::spawn(
        [&] {
          if (::setgroups(0, nullptr) != 0 || ::setgid(kvcrel::kAttackerGid) != 0 ||
              ::setuid(kvcrel::kAttackerUid) != 0)
            return kvcrel::kCouldNotDropRoot;
          return plantAs(c.planted, target, own, ready, release);
        },
        60);
    ASSERT_TRUE(ready.wait());
    struct stat planted;
    ASSERT_EQ(0, ::lstat(target.c_str(), &planted));

    kvcrel::SharedMemory shared(sizeof(AfterPlant));
    AfterPlant* out = new (shared.data()) AfterPlant();
    EXPECT_EQ(
        0, kvcrel::runAsVictim([&] {
          KVCacheSetLoggingMethod(keepErrors);
          KVCacheSessionRef s = nullptr;
          if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
          const char* value = nullptr;
          int32_t feature = 0;
          g_errorLines.clear();
          out->read = c.features ? KVCacheGetFeatureStatus(s, subdomain.c_str(), "f", &feature)
                                 : KVCacheGetValue(s, subdomain.c_str(), "k", &value);
          const std::string line =
              "ERROR:The cache doc file " + target + " cannot be used: it " + c.words +
              "; the next commit of its subdomain " +
              (c.holdsBytes ? "moves it aside to a damaged name" : "removes it") + ".";
          for (const std::string& logged : g_errorLines)
            if (logged == line) out->readNamed = true;
          KVCacheCloseSession(s, false);

          if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
          uint32_t list = 0;
          out->listedSeed = listContains(s, "seed", &list);
          out->list = list;
          const std::string unreadName = c.features ? "__kvc_features__" : subdomain;
          for (const auto& unread : s->unreadSubdomains())
            if (unread.first == unreadName) out->listNamedUnread = true;
          out->set = c.features ? KVCacheSetFeatureStatus(s, subdomain.c_str(), "f", 2)
                                : KVCacheSetValue(s, subdomain.c_str(), "k", "after");
          out->commit = KVCacheCloseSession(s, true);

          if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
          if (c.features) {
            out->readBack =
                KVCacheGetFeatureStatus(s, subdomain.c_str(), "f", &feature) == KVC_STATUS_OK &&
                feature == 2;
          } else {
            out->readBack = KVCacheGetValue(s, subdomain.c_str(), "k", &value) == KVC_STATUS_OK &&
                            std::string(value) == "after";
          }
          KVCacheCloseSession(s, false);
          return 0;
        }));
    release.post();
    EXPECT_EQ(0, kvcrel::reap(attacker));
    EXPECT_EQ(KVC_STATUS_OPEN_OR_LOCK_FAILED, out->read.load());
    EXPECT_TRUE(out->readNamed.load()) << "no line names " << target << " and why";
    EXPECT_EQ(KVC_STATUS_OK, out->list.load());
    EXPECT_TRUE(out->listedSeed.load());
    EXPECT_TRUE(out->listNamedUnread.load()) << "the listing hid the file it could not read";
    EXPECT_EQ(KVC_STATUS_OK, out->set.load());
    EXPECT_EQ(KVC_STATUS_OK, out->commit.load());
    EXPECT_TRUE(out->readBack.load()) << "the subdomain is still blocked";

    // A plain single-link file of root's stands at the name now, and what
    // the planted entry held is kept.
    struct stat now;
    ASSERT_EQ(0, ::lstat(target.c_str(), &now));
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(1u, now.st_nlink);
    EXPECT_EQ(0u, now.st_uid);
    struct stat aside;
    const bool kept = ::lstat((target + ".damaged").c_str(), &aside) == 0;
    EXPECT_EQ(c.holdsBytes, kept);
    if (kept && S_ISREG(planted.st_mode)) {
      EXPECT_EQ(plantedContent, readFile(target + ".damaged"));
    }
    if (kept && S_ISDIR(planted.st_mode)) {
      EXPECT_EQ("planted", readFile(target + ".damaged/inside"));
    }
    if (c.planted == Planted::HardLink || c.planted == Planted::Symlink) {
      EXPECT_EQ(c.planted == Planted::HardLink ? plantedContent : "the attacker's", readFile(own));
    }
    // Set for the next case.
    ::unlink((target + ".damaged/inside").c_str());
    ::rmdir((target + ".damaged").c_str());
    ::unlink((target + ".damaged").c_str());
  }
}

// kvcache delete of a subdomain whose name holds a planted entry removes it
// (a folder with entries goes aside); it used to stay in place.
TEST_F(HostileUsersTest, DeletingASubdomainRemovesThePlantedEntry) {
  const Planted kinds[] = {Planted::HardLink, Planted::Fifo, Planted::Symlink,
                           Planted::FilledFolder};
  int round = 0;
  for (Planted kind : kinds) {
    SCOPED_TRACE(round);
    const std::string subdomain = "gone" + std::to_string(round);
    const std::string own = attackerFolder() + "/link" + std::to_string(round++);
    {
      KVCacheSessionRef s = nullptr;
      ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &s));
      ASSERT_EQ(KVC_STATUS_OK, KVCacheSetValue(s, subdomain.c_str(), "k", "v"));
      ASSERT_EQ(KVC_STATUS_OK, KVCacheCloseSession(s, true));
    }
    const std::string target = storeFileOf(subdomain.c_str());
    kvcsession::Signal ready, release;
    ASSERT_EQ(0, attack([&] { return plantAs(kind, target, own, ready, release); }));
    EXPECT_EQ(0, kvcrel::runAsVictim([&] {
                KVCacheSessionRef s = nullptr;
                if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
                if (KVCacheDeleteSubDomain(s, subdomain.c_str()) != KVC_STATUS_OK) return 2;
                if (KVCacheCloseSession(s, true) != KVC_STATUS_OK) return 3;
                return 0;
              }));
    struct stat st;
    EXPECT_NE(0, ::lstat(target.c_str(), &st)) << "the entry is still there";
    if (kind == Planted::FilledFolder) {
      EXPECT_EQ("planted", readFile(target + ".damaged/inside"));
    }
  }
}

// 101 folders at NAME.damaged, NAME.damaged.1 ... .100 meant a damaged file
// could never be moved aside: every get, set and delete failed with 0x406,
// and a session that had read the file before overwrote the damage.
TEST_F(HostileUsersTest, FoldersAtEveryDamagedNameNeverKeepADamagedFileInPlace) {
  const std::string target = storeFileOf("seed");
  auto plantFolders = [&] {
    return attack([&] {
      for (int n = 0; n <= 100; ++n) {
        const std::string name = target + ".damaged" + (n == 0 ? "" : "." + std::to_string(n));
        if (::mkdir(name.c_str(), 0755) != 0 || writeAsIs(name + "/inside", "x") != 0) return 1;
      }
      return 0;
    });
  };
  // Every name that holds a regular copy of the damage, outside the folders.
  auto copiesOf = [&](const std::string& damage) {
    int copies = 0;
    for (const std::string& name : kvcrel::entriesEndingWith(storeFolder(), "")) {
      const std::string path = storeFolder() + "/" + name;
      struct stat st;
      if (name.find(".damaged") != std::string::npos && ::lstat(path.c_str(), &st) == 0 &&
          S_ISREG(st.st_mode) && readFile(path) == damage)
        ++copies;
    }
    return copies;
  };
  ASSERT_EQ(0, plantFolders());

  // A read moves the damaged file aside; the subdomain then takes new values.
  const std::string damage = "<KVCInfo><node id=\"seed\"><key id=\"k\">planted";
  ASSERT_EQ(0, attack([&] { return writeAsIs(target, damage); }));
  EXPECT_EQ(0, kvcrel::runAsVictim([] {
              KVCacheSessionRef s = nullptr;
              if (KVCacheCreateSession(1, &s) != KVC_STATUS_OK) return 1;
              const char* value = nullptr;
              if (KVCacheGetValue(s, "seed", "k", &value) != KVC_STATUS_DAMAGED_DOCUMENT) return 2;
              if (KVCacheSetValue(s, "seed", "k", "new") != KVC_STATUS_OK) return 3;
              if (KVCacheCloseSession(s, true) != KVC_STATUS_OK) return 4;
              return 0;
            }));
  EXPECT_EQ(1, copiesOf(damage)) << "the damaged text was not kept";
  EXPECT_EQ("new", kvcsession::freshValue("seed", "k").second);

  // A session that read the file before the damage commits over it: the
  // damage is kept first.
  const std::string later = damage + " again";
  kvcsession::Signal readDone, damaged;
  pid_t victim = kvcrel::spawn(
      [&] {
        KVCacheSessionRef s = nullptr;
        const char* value = nullptr;
        const int read = KVCacheCreateSession(1, &s) != KVC_STATUS_OK                ? 1
                         : KVCacheGetValue(s, "seed", "k", &value) != KVC_STATUS_OK  ? 2
                         : KVCacheSetValue(s, "seed", "k2", "mine") != KVC_STATUS_OK ? 3
                                                                                     : 0;
        readDone.post();  // also after a failure: the test must not wait for ever
        damaged.wait();
        if (read != 0) return read;
        return KVCacheCloseSession(s, true) == KVC_STATUS_OK ? 0 : 4;
      },
      60);
  ASSERT_TRUE(readDone.wait());
  ASSERT_EQ(0, attack([&] { return writeAsIs(target, later); }));
  damaged.post();
  EXPECT_EQ(0, kvcrel::reap(victim));
  EXPECT_EQ(1, copiesOf(later)) << "the commit overwrote the damaged text without a copy";
  EXPECT_EQ("mine", kvcsession::freshValue("seed", "k2").second);
  EXPECT_EQ("new", kvcsession::freshValue("seed", "k").second);
}

}  // namespace
