// The store folder chain: opened component by component without following
// links, refusing folders that another user controls, and creating missing
// folders with exactly their designed modes.  Real folders, symlinks and
// (as root) folders made by a child that has given up root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/PlatformFolder.h"
#include "testutil/TestStore.h"

namespace {

using kvc_platform::openStoreFolder;
using kvc_platform::StoreFolderAccess;
using kvc_platform::StoreFolderError;

constexpr uid_t kNobody = 65534;

struct StatInfo {
  bool present = false;
  bool link = false;
  mode_t mode = 0;
  uid_t owner = 0;
  ino_t inode = 0;
};

StatInfo statOf(const std::string& path) {
  StatInfo info;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return info;
  info.present = true;
  info.link = S_ISLNK(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.inode = st.st_ino;
  return info;
}

// Sets the umask for the scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
  ~Umask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

// Runs fn in a child that has given up root for the unprivileged user.
int asNobody(const std::function<int()>& fn) {
  struct Call {
    const std::function<int()>* fn;
  } call{&fn};
  return kvctest::runInChild(
      [](void* arg) -> int {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
          return 100;
        return (*static_cast<Call*>(arg)->fn)();
      },
      &call);
}

class PlatformFolder : public ::testing::Test {
 public:
  std::string base() const { return m_base.path() + "/base"; }
  std::string maker() const { return base() + "/Orlyn"; }
  std::string store() const { return maker() + "/KVCache"; }
  // A folder outside the chain, for symlinks to point at.
  std::string elsewhere() const { return m_base.path() + "/elsewhere"; }

 protected:
  void SetUp() override { fresh(); }

  // An empty base and an empty folder elsewhere.
  void fresh() {
    ASSERT_EQ(0, std::system(("rm -rf '" + base() + "' '" + elsewhere() + "'").c_str()));
    ASSERT_EQ(0, ::mkdir(base().c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(elsewhere().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(base().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(elsewhere().c_str(), 0755));
  }

  // Opens the chain; the status is the errno, 0 on success (the descriptor
  // must then be the store folder at its path).
  int open(StoreFolderAccess access, StoreFolderError* error = nullptr) {
    StoreFolderError local;
    if (error == nullptr) error = &local;
    errno = 0;
    int fd = openStoreFolder(base().c_str(), access, error);
    if (fd < 0) {
      EXPECT_EQ(errno, error->error);
      return errno;
    }
    struct stat opened;
    EXPECT_EQ(0, ::fstat(fd, &opened));
    EXPECT_EQ(statOf(store()).inode, opened.st_ino) << "the descriptor is the store folder";
    ::close(fd);
    return 0;
  }

  kvctest::TempDir m_base;
};

TEST_F(PlatformFolder, CreatesTheChainWithItsDesignedModesWhateverTheUmask) {
  Umask mask(077);
  EXPECT_EQ(ENOENT, open(StoreFolderAccess::OpenOnly)) << "reads create nothing";
  EXPECT_FALSE(statOf(maker()).present);

  ASSERT_EQ(0, open(StoreFolderAccess::Create));
  EXPECT_EQ(0755u, statOf(maker()).mode);
  EXPECT_EQ(0777u, statOf(store()).mode);
  EXPECT_EQ(0, open(StoreFolderAccess::OpenOnly));
  EXPECT_EQ(0, open(StoreFolderAccess::Create)) << "a second creation finds the chain";
}

TEST_F(PlatformFolder, CreatesAMissingBase) {
  Umask mask(077);
  ASSERT_EQ(0, ::rmdir(base().c_str()));
  EXPECT_EQ(ENOENT, open(StoreFolderAccess::OpenOnly));
  EXPECT_FALSE(statOf(base()).present);
  ASSERT_EQ(0, open(StoreFolderAccess::Create));
  EXPECT_EQ(0755u, statOf(base()).mode);
}

TEST_F(PlatformFolder, ExistingFoldersKeepTheirModes) {
  ASSERT_EQ(0, ::mkdir(maker().c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(store().c_str(), 0750));
  ASSERT_EQ(0, ::chmod(store().c_str(), 0750));
  EXPECT_EQ(0, open(StoreFolderAccess::Create));
  EXPECT_EQ(0700u, statOf(maker()).mode);
  EXPECT_EQ(0750u, statOf(store()).mode);
}

TEST_F(PlatformFolder, TheDescriptorReachesTheStoreFolder) {
  int fd = openStoreFolder(base().c_str(), StoreFolderAccess::Create, nullptr);
  ASSERT_GE(fd, 0);
  int file = ::openat(fd, "probe.kvc", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  EXPECT_GE(file, 0);
  if (file >= 0) ::close(file);
  ::close(fd);
  EXPECT_TRUE(statOf(store() + "/probe.kvc").present);
}

struct RefusedCase {
  const char* label;
  std::function<void(PlatformFolder&)> plant;
  int error;
  const char* reason;
  const char* failedFolder;  // "base", "maker" or "store"
};

TEST_F(PlatformFolder, RefusesPlantedAndOpenFolders) {
  auto mkdirMode = [](const std::string& path, mode_t mode) {
    ASSERT_EQ(0, ::mkdir(path.c_str(), mode));
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
  };
  const RefusedCase cases[] = {
      {"symlink at Orlyn",
       [](PlatformFolder& t) { ASSERT_EQ(0, ::symlink(t.elsewhere().c_str(), t.maker().c_str())); },
       ELOOP, "is a symbolic link", "maker"},
      {"dangling symlink at Orlyn",
       [](PlatformFolder& t) {
         ASSERT_EQ(0, ::symlink((t.elsewhere() + "/new").c_str(), t.maker().c_str()));
       },
       ELOOP, "is a symbolic link", "maker"},
      {"symlink at KVCache",
       [mkdirMode](PlatformFolder& t) {
         mkdirMode(t.maker(), 0755);
         ASSERT_EQ(0, ::symlink(t.elsewhere().c_str(), t.store().c_str()));
       },
       ELOOP, "is a symbolic link", "store"},
      {"file at Orlyn", [](PlatformFolder& t) { kvctest::writeFile(t.maker(), "x"); }, ENOTDIR,
       "is not a folder", "maker"},
      {"file at KVCache",
       [mkdirMode](PlatformFolder& t) {
         mkdirMode(t.maker(), 0755);
         kvctest::writeFile(t.store(), "x");
       },
       ENOTDIR, "is not a folder", "store"},
      {"Orlyn writable by everybody",
       [mkdirMode](PlatformFolder& t) { mkdirMode(t.maker(), 0777); }, EPERM,
       "may be written by other users", "maker"},
      {"Orlyn writable by its group",
       [mkdirMode](PlatformFolder& t) { mkdirMode(t.maker(), 0775); }, EPERM,
       "may be written by other users", "maker"},
      {"base writable by everybody",
       [](PlatformFolder& t) { ASSERT_EQ(0, ::chmod(t.base().c_str(), 0777)); }, EPERM,
       "may be written by other users", "base"},
      {"base is a file",
       [](PlatformFolder& t) {
         ASSERT_EQ(0, ::rmdir(t.base().c_str()));
         kvctest::writeFile(t.base(), "x");
       },
       ENOTDIR, "is not a folder", "base"},
  };
  for (const RefusedCase& c : cases) {
    for (StoreFolderAccess access : {StoreFolderAccess::Create, StoreFolderAccess::OpenOnly}) {
      SCOPED_TRACE(std::string(c.label) +
                   (access == StoreFolderAccess::Create ? " (create)" : " (open only)"));
      fresh();
      c.plant(*this);
      StoreFolderError error;
      EXPECT_EQ(c.error, open(access, &error));
      EXPECT_STREQ(c.reason, error.reason);
      const std::string failed = std::string(c.failedFolder) == "base"    ? base()
                                 : std::string(c.failedFolder) == "maker" ? maker()
                                                                          : store();
      EXPECT_EQ(failed, error.folder);
      EXPECT_EQ(0755u, statOf(elsewhere()).mode) << "the link's target keeps its mode";
      EXPECT_FALSE(statOf(elsewhere() + "/KVCache").present) << "nothing created through a link";
      EXPECT_FALSE(statOf(elsewhere() + "/new").present) << "nothing created through a link";
    }
  }
}

TEST_F(PlatformFolder, StickyFoldersAndTheOpenStoreFolderAreAccepted) {
  ASSERT_EQ(0, ::chmod(base().c_str(), 01777));
  ASSERT_EQ(0, ::mkdir(maker().c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(store().c_str(), 0777));
  ASSERT_EQ(0, ::chmod(store().c_str(), 0777));
  EXPECT_EQ(0, open(StoreFolderAccess::OpenOnly));
  ASSERT_EQ(0, ::chmod(maker().c_str(), 01777));
  EXPECT_EQ(0, open(StoreFolderAccess::OpenOnly));
}

TEST_F(PlatformFolder, ANullOrEmptyBaseIsRefused) {
  StoreFolderError error;
  EXPECT_EQ(-1, openStoreFolder(nullptr, StoreFolderAccess::Create, &error));
  EXPECT_EQ(EINVAL, error.error);
  EXPECT_EQ(-1, openStoreFolder("", StoreFolderAccess::OpenOnly, &error));
  EXPECT_EQ(EINVAL, errno);
}

// Folders made by another user: the base of a --root that user made, or an
// "Orlyn" (folder or symlink) that user planted first in a sticky base.
TEST_F(PlatformFolder, RefusesFoldersOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: a child must give up root to make another user's folders";
  }
  // The unprivileged child must reach into the test's folder and make one.
  ASSERT_EQ(0, ::chmod(m_base.path().c_str(), 01777));
  ASSERT_EQ(0, ::chmod(base().c_str(), 01777));
  const std::string victim = elsewhere();
  const struct {
    const char* label;
    std::function<int()> plant;  // runs as the other user
    const char* reason;
    std::string failedFolder;
  } cases[] = {
      {"Orlyn made by another user", [this] { return ::mkdir(maker().c_str(), 0755) == 0 ? 0 : 1; },
       "belongs to another user", maker()},
      {"Orlyn made open by another user",
       [this] {
         return ::mkdir(maker().c_str(), 0777) == 0 && ::chmod(maker().c_str(), 0777) == 0 ? 0 : 1;
       },
       "belongs to another user", maker()},
      {"Orlyn a symlink of another user to root's folder",
       [this, victim] { return ::symlink(victim.c_str(), maker().c_str()) == 0 ? 0 : 1; },
       "is a symbolic link", maker()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(0, std::system(("rm -rf '" + maker() + "'").c_str()));
    ASSERT_EQ(0, asNobody(c.plant));
    ASSERT_TRUE(statOf(maker()).present);
    for (StoreFolderAccess access : {StoreFolderAccess::Create, StoreFolderAccess::OpenOnly}) {
      StoreFolderError error;
      EXPECT_NE(0, open(access, &error));
      EXPECT_STREQ(c.reason, error.reason);
      EXPECT_EQ(c.failedFolder, error.folder);
    }
    EXPECT_EQ(0755u, statOf(victim).mode) << "root's folder keeps its mode";
    EXPECT_FALSE(statOf(victim + "/KVCache").present);
  }

  // A base that the other user made (a --root pointing into their folder).
  const std::string theirs = m_base.path() + "/theirs";
  ASSERT_EQ(0, asNobody([this, theirs] { return ::mkdir(theirs.c_str(), 0755) == 0 ? 0 : 1; }));
  StoreFolderError error;
  EXPECT_EQ(-1, openStoreFolder(theirs.c_str(), StoreFolderAccess::Create, &error));
  EXPECT_EQ(EPERM, error.error);
  EXPECT_STREQ("belongs to another user", error.reason);
  EXPECT_FALSE(statOf(theirs + "/Orlyn").present) << "root created nothing in it";
}

}  // namespace
