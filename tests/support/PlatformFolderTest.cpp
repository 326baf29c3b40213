// The store folder chain: opened component by component, following only
// the links that nobody but root and the caller can have made, refusing
// folders that another user controls, and creating missing folders with
// exactly their designed modes.  Real folders, symlinks and (as root)
// folders and links made by a child that has given up root.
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

// Plants folders, files and links below a temporary folder, opens the chain base/Orlyn/KVCache
// through openStoreFolder, and compares errno, reason, named folder, modes and inode with what was
// planted. Most tests go through the fixture's open(), which also checks that a returned
// descriptor is the folder at store(). The two tables of planted entries are run with both access
// modes, each time after fresh(), so nothing an earlier open created can help a later one. Entries
// owned by a second user are made in a child through asNobody(), or handed over with lchown, which
// needs root.
constexpr uid_t kNobody = 65534;

// A path that lstat can't reach keeps these defaults, so a mode check on a missing folder compares
// against 0 and fails.
struct StatInfo {
  bool present = false;
  bool link = false;
  mode_t mode = 0;
  uid_t owner = 0;
  ino_t inode = 0;
};

// Uses lstat, so a link is described as itself and a dangling link still counts as present.
StatInfo statOf(const std::string& path) {
  StatInfo info;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return info;
  info.present = true;
  info.link = S_ISLNK(st.st_mode);
  // Drops the file type but keeps the sticky, setuid and setgid bits, so a sticky open folder
  // reads as 01777 and not as 0777.
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.inode = st.st_ino;
  return info;
}

// Sets the umask for the scope.
class Umask {
 public:
  // umask() returns the mask it replaces, so one call both sets the new mask and saves the old.
  // The mask belongs to the whole process; without the restore it would leak into later tests.
  explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
  ~Umask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

// Runs fn in a child that has given up root for the unprivileged user.
int asNobody(const std::function<int()>& fn) {
  // The lambda below captures nothing and gets its data through the void pointer. Call only
  // borrows fn, which stays alive because this frame waits for runInChild.
  struct Call {
    const std::function<int()>* fn;
  } call{&fn};
  return kvctest::runInChild(
      [](void* arg) -> int {
        // The groups and the gid must go first: after setuid the process no longer has the right
        // to change them. The result 100 tells a failed drop of root from a plant function's own
        // 1.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
          return 100;
        return (*static_cast<Call*>(arg)->fn)();
      },
      &call);
}

// The path helpers are public because the case tables' lambdas call them through a PlatformFolder
// reference, and a derived test class can't reach protected members that way.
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
    // A case may have turned the base into a file or filled it, so both are removed whatever they
    // are. rm -rf deletes a link itself and leaves its target alone.
    ASSERT_EQ(0, std::system(("rm -rf '" + base() + "' '" + elsewhere() + "'").c_str()));
    ASSERT_EQ(0, ::mkdir(base().c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(elsewhere().c_str(), 0755));
    // mkdir's mode is cut by the umask and chmod's is not, so the starting modes are 0755 on every
    // machine.
    ASSERT_EQ(0, ::chmod(base().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(elsewhere().c_str(), 0755));
  }

  // Opens the chain; the status is the errno, 0 on success (the descriptor
  // must then be the store folder at its path).
  int open(StoreFolderAccess access, StoreFolderError* error = nullptr) {
    // Stands in when the caller passes no error, so the comparison with errno below is made on
    // every failure.
    StoreFolderError local;
    if (error == nullptr) error = &local;
    // Cleared so that a failure which forgets to set errno shows up as 0 instead of passing with a
    // stale value.
    errno = 0;
    int fd = openStoreFolder(base().c_str(), access, error);
    if (fd < 0) {
      EXPECT_EQ(errno, error->error);
      return errno;
    }
    struct stat opened;
    EXPECT_EQ(0, ::fstat(fd, &opened));
    // inodeOf follows links, so this also holds when "Orlyn" is a link and the store folder lies
    // in its target.
    EXPECT_EQ(inodeOf(store()), opened.st_ino) << "the descriptor is the store folder";
    ::close(fd);
    return 0;
  }

  // The inode of the folder path leads to, links followed.
  static ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Every entry below elsewhere() with its mode, to show that an open left
  // the targets of links as they were.
  std::string elsewhereTree() const {
    std::string out;
    // Each line looks like "./KVCache 777 d". The folder itself is listed as ".", so a change of
    // its own mode is seen too, and sorting makes two listings comparable as text.
    EXPECT_EQ(0, kvctest::runCommand(
                     "cd '" + elsewhere() + "' && find . -printf '%p %m %y\\n' | sort", &out));
    return out;
  }

  kvctest::TempDir m_base;
};

TEST_F(PlatformFolder, CreatesTheChainWithItsDesignedModesWhateverTheUmask) {
  // Under this mask a plain mkdir would give 0700 for both 0755 and 0777, so the modes checked
  // below can't come from mkdir's argument alone.
  Umask mask(077);
  // Must run before the creating open, which leaves the chain in place for good.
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
  // SetUp has just made the base and it is still empty, so rmdir is enough. Its parent, the
  // temporary folder, stays.
  ASSERT_EQ(0, ::rmdir(base().c_str()));
  EXPECT_EQ(ENOENT, open(StoreFolderAccess::OpenOnly));
  EXPECT_FALSE(statOf(base()).present);
  ASSERT_EQ(0, open(StoreFolderAccess::Create));
  EXPECT_EQ(0755u, statOf(base()).mode);
}

TEST_F(PlatformFolder, ExistingFoldersKeepTheirModes) {
  ASSERT_EQ(0, ::mkdir(maker().c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(store().c_str(), 0750));
  // A umask of 077 would have left 0700 here. The 0700 of "Orlyn" needs no chmod, since usual
  // masks don't touch the owner's bits.
  ASSERT_EQ(0, ::chmod(store().c_str(), 0750));
  EXPECT_EQ(0, open(StoreFolderAccess::Create));
  // Both modes are narrower than the designed 0755 and 0777, so a creating open that reset
  // existing folders would be noticed.
  EXPECT_EQ(0700u, statOf(maker()).mode);
  EXPECT_EQ(0750u, statOf(store()).mode);
}

TEST_F(PlatformFolder, TheDescriptorReachesTheStoreFolder) {
  // A null error is allowed; the result then tells only success or failure.
  int fd = openStoreFolder(base().c_str(), StoreFolderAccess::Create, nullptr);
  ASSERT_GE(fd, 0);
  // The name is resolved from the descriptor and not from a path, so finding the file under
  // store() afterwards proves where the descriptor leads.
  int file = ::openat(fd, "probe.kvc", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  EXPECT_GE(file, 0);
  if (file >= 0) ::close(file);
  ::close(fd);
  EXPECT_TRUE(statOf(store() + "/probe.kvc").present);
}

// One planted state and the refusal it must give. failedFolder is a word that the loop turns into
// a path, since the temporary folder differs from run to run.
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
    // Without it a umask of 022 would turn 0777 and 0775 into 0755, which is accepted, and the
    // cases would test nothing.
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
  };
  const RefusedCase cases[] = {
      {"file at Orlyn", [](PlatformFolder& t) { kvctest::writeFile(t.maker(), "x"); }, ENOTDIR,
       "is not a folder", "maker"},
      {"file at KVCache",
       [mkdirMode](PlatformFolder& t) {
         // "Orlyn" has to pass its own checks, or the refusal would name it and never get as far
         // as the file at "KVCache".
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
      // Repeated for each access mode and not only for each case, because plant expects an empty
      // base.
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

struct LinkCase {
  const char* label;
  std::function<void(PlatformFolder&)> plant;
  int error;           // 0: followed
  const char* reason;  // followed: ""
  // Followed: the folder the descriptor must be; refused: the folder named.
  std::function<std::string(const PlatformFolder&)> folder;
};

// A link at "Orlyn" or "KVCache" (a store moved to another disk) is
// followed where nobody but root and the caller can have made it, and its
// target must pass the checks of the folder it stands for; links in
// folders that others may write stay refused, and nothing is ever created
// through a link.
TEST_F(PlatformFolder, FollowsALinkOnlyWhereNobodyElseCouldHaveMadeIt) {
  auto mkdirMode = [](const std::string& path, mode_t mode) {
    ASSERT_EQ(0, ::mkdir(path.c_str(), mode));
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
  };
  // The target is stored as plain text and isn't looked up, so it may be relative, missing or the
  // link itself.
  auto link = [](const std::string& target, const std::string& at) {
    ASSERT_EQ(0, ::symlink(target.c_str(), at.c_str())) << at;
  };
  // The lambdas hold the two helpers above by reference, so the table must not outlive this test
  // body.
  const LinkCase cases[] = {
      {"Orlyn a link in a folder of its owner's",
       [&](PlatformFolder& t) {
         // The store folder is made in advance: OpenOnly would otherwise give ENOENT, and Create
         // would add it and change the compared tree.
         mkdirMode(t.elsewhere() + "/KVCache", 0777);
         link(t.elsewhere(), t.maker());
       },
       0, "", [](const PlatformFolder& t) { return t.elsewhere() + "/KVCache"; }},
      {"KVCache a link in a folder of its owner's",
       [&](PlatformFolder& t) {
         mkdirMode(t.maker(), 0755);
         mkdirMode(t.elsewhere() + "/store", 0777);
         link(t.elsewhere() + "/store", t.store());
       },
       0, "", [](const PlatformFolder& t) { return t.elsewhere() + "/store"; }},
      {"a relative link",
       [&](PlatformFolder& t) {
         mkdirMode(t.elsewhere() + "/KVCache", 0777);
         // A relative target counts from the folder that holds the link, so this leads from base
         // to its sibling elsewhere.
         link("../elsewhere", t.maker());
       },
       0, "", [](const PlatformFolder& t) { return t.elsewhere() + "/KVCache"; }},
      {"a link to a link",
       [&](PlatformFolder& t) {
         mkdirMode(t.elsewhere() + "/real", 0755);
         mkdirMode(t.elsewhere() + "/real/KVCache", 0777);
         link(t.elsewhere() + "/real", t.elsewhere() + "/hop");
         link(t.elsewhere() + "/hop", t.maker());
       },
       0, "", [](const PlatformFolder& t) { return t.elsewhere() + "/real/KVCache"; }},
      {"Orlyn a link in a sticky base that all may write",
       [&](PlatformFolder& t) {
         // A sticky folder passes as a folder, but anybody may add a new name to it, so a link
         // found there could be anyone's. It is refused even though this test's own user made it.
         ASSERT_EQ(0, ::chmod(t.base().c_str(), 01777));
         mkdirMode(t.elsewhere() + "/KVCache", 0777);
         link(t.elsewhere(), t.maker());
       },
       ELOOP, "is a symbolic link", [](const PlatformFolder& t) { return t.maker(); }},
      {"KVCache a link in a sticky Orlyn that all may write",
       [&](PlatformFolder& t) {
         mkdirMode(t.maker(), 01777);
         mkdirMode(t.elsewhere() + "/store", 0777);
         link(t.elsewhere() + "/store", t.store());
       },
       ELOOP, "is a symbolic link", [](const PlatformFolder& t) { return t.store(); }},
      {"KVCache a link in an Orlyn that all may write",
       [&](PlatformFolder& t) {
         // Without the sticky bit "Orlyn" itself fails first, so the error is EPERM on "Orlyn" and
         // not ELOOP on the link inside it.
         mkdirMode(t.maker(), 0777);
         mkdirMode(t.elsewhere() + "/store", 0777);
         link(t.elsewhere() + "/store", t.store());
       },
       EPERM, "may be written by other users", [](const PlatformFolder& t) { return t.maker(); }},
      {"a link to a folder others may write",
       [&](PlatformFolder& t) {
         // The target stands for "Orlyn" and must pass that folder's checks. The same 0777 is
         // accepted for a target that stands for "KVCache".
         mkdirMode(t.elsewhere() + "/open", 0777);
         link(t.elsewhere() + "/open", t.maker());
       },
       EPERM, "may be written by other users",
       [](const PlatformFolder& t) { return t.elsewhere() + "/open"; }},
      {"a link through a folder others may write",
       [&](PlatformFolder& t) {
         // The target "real" is closed at 0755, but whoever may write to "open" could swap it for
         // another folder. The error therefore names the folder on the way and not the target.
         mkdirMode(t.elsewhere() + "/open", 0777);
         mkdirMode(t.elsewhere() + "/open/real", 0755);
         mkdirMode(t.elsewhere() + "/open/real/KVCache", 0777);
         link(t.elsewhere() + "/open/real", t.maker());
       },
       EPERM, "may be written by other users",
       [](const PlatformFolder& t) { return t.elsewhere() + "/open"; }},
      {"a link to a missing folder",
       [&](PlatformFolder& t) { link(t.elsewhere() + "/new", t.maker()); }, ENOENT,
       "is a symbolic link to a missing folder", [](const PlatformFolder& t) { return t.maker(); }},
      {"a link to itself", [&](PlatformFolder& t) { link(t.maker(), t.maker()); }, ELOOP,
       "leads through too many symbolic links", [](const PlatformFolder& t) { return t.maker(); }},
      {"a link to a file",
       [&](PlatformFolder& t) {
         kvctest::writeFile(t.elsewhere() + "/file", "x");
         link(t.elsewhere() + "/file", t.maker());
       },
       ENOTDIR, "is not a folder", [](const PlatformFolder& t) { return t.elsewhere() + "/file"; }},
  };
  for (const LinkCase& c : cases) {
    for (StoreFolderAccess access : {StoreFolderAccess::Create, StoreFolderAccess::OpenOnly}) {
      SCOPED_TRACE(std::string(c.label) +
                   (access == StoreFolderAccess::Create ? " (create)" : " (open only)"));
      fresh();
      c.plant(*this);
      // Taken after plant, so only what the open itself does can make the two listings differ.
      const std::string before = elsewhereTree();
      StoreFolderError error;
      int fd = openStoreFolder(base().c_str(), access, &error);
      if (c.error == 0) {
        ASSERT_GE(fd, 0) << error.folder << " " << error.reason;
        struct stat opened;
        EXPECT_EQ(0, ::fstat(fd, &opened));
        ::close(fd);
        EXPECT_EQ(inodeOf(c.folder(*this)), opened.st_ino) << "the descriptor is the link's target";
      } else {
        EXPECT_EQ(-1, fd);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(c.error, error.error);
        EXPECT_STREQ(c.reason, error.reason);
        EXPECT_EQ(c.folder(*this), error.folder);
      }
      EXPECT_EQ(before, elsewhereTree()) << "nothing created or changed through a link";
    }
  }
}

// A store moved elsewhere by a link at "Orlyn": the store folder is made in
// the link's target with its designed mode, and the link stays a link.
TEST_F(PlatformFolder, ARelocatedStoreIsCreatedInTheLinksTarget) {
  Umask mask(077);
  ASSERT_EQ(0, ::symlink(elsewhere().c_str(), maker().c_str()));
  // The link is followed, but its target is still empty, so the missing folder is "KVCache" and
  // not the link's target.
  EXPECT_EQ(ENOENT, open(StoreFolderAccess::OpenOnly));
  ASSERT_EQ(0, open(StoreFolderAccess::Create));
  EXPECT_EQ(0777u, statOf(elsewhere() + "/KVCache").mode);
  EXPECT_EQ(0755u, statOf(elsewhere()).mode) << "the target keeps its mode";
  // statOf doesn't follow links, so this fails if "Orlyn" was replaced by a real folder.
  EXPECT_TRUE(statOf(maker()).link);
  EXPECT_EQ(0, open(StoreFolderAccess::OpenOnly));
}

TEST_F(PlatformFolder, StickyFoldersAndTheOpenStoreFolderAreAccepted) {
  ASSERT_EQ(0, ::chmod(base().c_str(), 01777));
  ASSERT_EQ(0, ::mkdir(maker().c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(store().c_str(), 0777));
  ASSERT_EQ(0, ::chmod(store().c_str(), 0777));
  EXPECT_EQ(0, open(StoreFolderAccess::OpenOnly));
  // With 01777 others may add names but not rename or remove the existing "KVCache". The same
  // folder at 0777 is refused in the table above.
  ASSERT_EQ(0, ::chmod(maker().c_str(), 01777));
  EXPECT_EQ(0, open(StoreFolderAccess::OpenOnly));
}

TEST_F(PlatformFolder, ANullOrEmptyBaseIsRefused) {
  StoreFolderError error;
  EXPECT_EQ(-1, openStoreFolder(nullptr, StoreFolderAccess::Create, &error));
  EXPECT_EQ(EINVAL, error.error);
  EXPECT_EQ(-1, openStoreFolder("", StoreFolderAccess::OpenOnly, &error));
  // The null base is checked through the error struct and the empty one through errno, so both
  // ways of reporting are covered.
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
  // Lets the child create "Orlyn" while the base still passes, so the refusal falls on what the
  // child made.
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
         // The child's umask may cut mkdir's mode, hence the chmod. The expected reason shows that
         // the owner is reported before the open mode.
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
    // Any result but 0 stops the test, including the 100 of a child that couldn't give up root.
    ASSERT_EQ(0, asNobody(c.plant));
    ASSERT_TRUE(statOf(maker()).present);
    // One plant serves both access modes, since a refused open must leave everything as it was.
    for (StoreFolderAccess access : {StoreFolderAccess::Create, StoreFolderAccess::OpenOnly}) {
      StoreFolderError error;
      EXPECT_NE(0, open(access, &error));
      EXPECT_STREQ(c.reason, error.reason);
      EXPECT_EQ(c.failedFolder, error.folder);
    }
    EXPECT_EQ(0755u, statOf(victim).mode) << "root's folder keeps its mode";
    EXPECT_FALSE(statOf(victim + "/KVCache").present);
  }

  // Links that root made but that lead to another user's folder, or that
  // another user owns, in a folder only root may write.
  ASSERT_EQ(0, std::system(("rm -rf '" + maker() + "'").c_str()));
  // In a closed base a link of root's would be followed, so the refusals below must come from the
  // owner of the target or of the link.
  ASSERT_EQ(0, ::chmod(base().c_str(), 0755));
  const std::string nobodys = m_base.path() + "/nobodys";
  ASSERT_EQ(0, asNobody([nobodys] { return ::mkdir(nobodys.c_str(), 0755) == 0 ? 0 : 1; }));
  const struct {
    const char* label;
    std::string target;
    uid_t linkOwner;
    const char* reason;
    std::string failedFolder;
  } links[] = {
      {"root's link to another user's folder", nobodys, 0, "belongs to another user", nobodys},
      {"another user's link in root's folder", victim, kNobody,
       "is a symbolic link of another user", maker()},
  };
  for (const auto& c : links) {
    SCOPED_TRACE(c.label);
    ::unlink(maker().c_str());
    ASSERT_EQ(0, ::symlink(c.target.c_str(), maker().c_str()));
    // lchown changes the link itself; chown would follow it and give the target away. For the
    // first case the owner is already 0 and nothing changes.
    ASSERT_EQ(0, ::lchown(maker().c_str(), c.linkOwner, c.linkOwner));
    for (StoreFolderAccess access : {StoreFolderAccess::Create, StoreFolderAccess::OpenOnly}) {
      StoreFolderError error;
      EXPECT_NE(0, open(access, &error));
      EXPECT_STREQ(c.reason, error.reason);
      EXPECT_EQ(c.failedFolder, error.folder);
    }
    EXPECT_FALSE(statOf(c.target + "/KVCache").present) << "nothing created through the link";
  }
  ::unlink(maker().c_str());
  ASSERT_EQ(0, ::chmod(base().c_str(), 01777));

  // A base that the other user made (a --root pointing into their folder).
  const std::string theirs = m_base.path() + "/theirs";
  ASSERT_EQ(0, asNobody([this, theirs] { return ::mkdir(theirs.c_str(), 0755) == 0 ? 0 : 1; }));
  StoreFolderError error;
  // Root's own rights would allow creating folders here, so only the owner check can stop it.
  EXPECT_EQ(-1, openStoreFolder(theirs.c_str(), StoreFolderAccess::Create, &error));
  EXPECT_EQ(EPERM, error.error);
  EXPECT_STREQ("belongs to another user", error.reason);
  EXPECT_FALSE(statOf(theirs + "/Orlyn").present) << "root created nothing in it";
}

}  // namespace
