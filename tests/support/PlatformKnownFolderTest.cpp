// The store folder chain known to the process: after a change to any folder
// of the chain between two calls, opening the known chain gives exactly
// what a fresh walk gives -- the same refusal with the same reason, or the
// same folder.  Real folders, links, modes and (as root) owners.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/PlatformFile.h"
#include "platform/PlatformFolder.h"
#include "platform/PlatformKnownFolder.h"
#include "testutil/TestStore.h"

namespace {

using kvc_platform::openKnownStoreFolder;
using kvc_platform::openStoreFolder;
using kvc_platform::StoreFolderAccess;
using kvc_platform::StoreFolderError;

constexpr uid_t kNobody = 65534;

// What one open gave: the errno and the failure's reason and folder, or the
// store folder's inode.
struct Opened {
  int error = 0;
  std::string reason;
  std::string folder;
  ino_t inode = 0;
};

std::string describe(const Opened& o) {
  if (o.error == 0) return "folder " + std::to_string(o.inode);
  return "errno " + std::to_string(o.error) + " (" + o.folder + " " + o.reason + ")";
}

template <typename Open>
Opened openWith(Open open, const std::string& base, StoreFolderAccess access) {
  Opened result;
  StoreFolderError error;
  int fd = open(base.c_str(), access, &error);
  if (fd < 0) {
    result.error = error.error;
    result.reason = error.reason;
    result.folder = error.folder;
    return result;
  }
  struct stat st;
  EXPECT_EQ(0, ::fstat(fd, &st));
  result.inode = st.st_ino;
  ::close(fd);
  return result;
}

class PlatformKnownFolder : public ::testing::Test {
 public:
  std::string base() const { return m_root.path() + "/base"; }
  std::string maker() const { return base() + "/Orlyn"; }
  std::string store() const { return maker() + "/KVCache"; }
  std::string elsewhere() const { return m_root.path() + "/elsewhere"; }

 protected:
  void fresh() {
    ASSERT_EQ(0, std::system(("rm -rf '" + base() + "' '" + elsewhere() + "'").c_str()));
    ASSERT_EQ(0, ::mkdir(base().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(base().c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(elsewhere().c_str(), 0777));
    ASSERT_EQ(0, ::chmod(elsewhere().c_str(), 0777));
    ASSERT_GE(checkedOpen(StoreFolderAccess::Create).inode, 1u);
  }

  // The known chain's answer, which must be the walk's.
  Opened checkedOpen(StoreFolderAccess access) {
    const Opened known = openWith(openKnownStoreFolder, base(), access);
    const Opened walked = openWith(openStoreFolder, base(), StoreFolderAccess::OpenOnly);
    EXPECT_EQ(describe(walked), describe(known));
    return known;
  }

  kvctest::TempDir m_root;
};

TEST_F(PlatformKnownFolder, AChangeBetweenTwoCallsGivesWhatAFreshWalkGives) {
  auto run = [](const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())); };
  struct Case {
    const char* label;
    std::function<void(PlatformKnownFolder&)> change;
    int error;  // 0: the folder is accepted
  };
  const Case cases[] = {
      {"nothing changed", [](PlatformKnownFolder&) {}, 0},
      {"store folder removed",
       [](PlatformKnownFolder& t) { ASSERT_EQ(0, ::rmdir(t.store().c_str())); }, ENOENT},
      // root's link in root's closed "Orlyn" is followed (a relocated store).
      {"store folder replaced by a link",
       [](PlatformKnownFolder& t) {
         ASSERT_EQ(0, ::rmdir(t.store().c_str()));
         ASSERT_EQ(0, ::symlink(t.elsewhere().c_str(), t.store().c_str()));
       },
       0},
      {"store folder replaced by a file",
       [](PlatformKnownFolder& t) {
         ASSERT_EQ(0, ::rmdir(t.store().c_str()));
         kvctest::writeFile(t.store(), "x");
       },
       ENOTDIR},
      {"store folder replaced by another folder",
       [](PlatformKnownFolder& t) {
         ASSERT_EQ(0, ::rename(t.store().c_str(), (t.elsewhere() + "/old").c_str()));
         ASSERT_EQ(0, ::mkdir(t.store().c_str(), 0777));
       },
       0},
      {"Orlyn made writable by everybody",
       [](PlatformKnownFolder& t) { ASSERT_EQ(0, ::chmod(t.maker().c_str(), 0777)); }, EPERM},
      {"Orlyn made writable by its group",
       [](PlatformKnownFolder& t) { ASSERT_EQ(0, ::chmod(t.maker().c_str(), 0775)); }, EPERM},
      {"Orlyn made sticky and open",
       [](PlatformKnownFolder& t) { ASSERT_EQ(0, ::chmod(t.maker().c_str(), 01777)); }, 0},
      // Followed, and refused on its way: "elsewhere" is open to all.
      {"Orlyn replaced by a link to itself",
       [run](PlatformKnownFolder& t) {
         run("mv '" + t.maker() + "' '" + t.elsewhere() + "/Orlyn'");
         ASSERT_EQ(0, ::symlink((t.elsewhere() + "/Orlyn").c_str(), t.maker().c_str()));
       },
       EPERM},
      {"Orlyn replaced by a new chain",
       [run](PlatformKnownFolder& t) {
         run("mv '" + t.maker() + "' '" + t.elsewhere() + "/Orlyn'");
         ASSERT_EQ(0, ::mkdir(t.maker().c_str(), 0755));
         ASSERT_EQ(0, ::mkdir(t.store().c_str(), 0777));
       },
       0},
      {"base made writable by everybody",
       [](PlatformKnownFolder& t) { ASSERT_EQ(0, ::chmod(t.base().c_str(), 0777)); }, EPERM},
      {"base replaced by a link to an open folder",
       [run](PlatformKnownFolder& t) {
         run("mv '" + t.base() + "' '" + t.elsewhere() + "/base'");
         ASSERT_EQ(0, ::chmod((t.elsewhere() + "/base").c_str(), 0777));
         ASSERT_EQ(0, ::symlink((t.elsewhere() + "/base").c_str(), t.base().c_str()));
       },
       EPERM},
      {"base removed",
       [](PlatformKnownFolder& t) {
         ASSERT_EQ(0, std::system(("rm -rf '" + t.base() + "'").c_str()));
       },
       ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    const Opened first = checkedOpen(StoreFolderAccess::OpenOnly);  // the chain is known now
    ASSERT_EQ(0, first.error);
    c.change(*this);
    const Opened after = checkedOpen(StoreFolderAccess::OpenOnly);
    EXPECT_EQ(c.error, after.error) << describe(after);
    if (c.error == 0) {
      struct stat st;
      ASSERT_EQ(0, ::stat(store().c_str(), &st));
      EXPECT_EQ(st.st_ino, after.inode) << "the folder now at the path";
    }
    // And once more: a refusal is no state to keep, an accepted new chain is.
    EXPECT_EQ(describe(after), describe(checkedOpen(StoreFolderAccess::OpenOnly)));
  }
}

// A chain through a followed link is walked every time: a folder on the
// link's way that becomes open to all is noticed at the next call.
TEST_F(PlatformKnownFolder, AChangeBeyondAFollowedLinkIsNoticed) {
  fresh();
  const std::string holder = m_root.path() + "/holder";
  const std::string target = holder + "/store";
  ASSERT_EQ(0, ::mkdir(holder.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(holder.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(target.c_str(), 0777));
  ASSERT_EQ(0, ::rmdir(store().c_str()));
  ASSERT_EQ(0, ::symlink(target.c_str(), store().c_str()));
  ASSERT_EQ(0, checkedOpen(StoreFolderAccess::OpenOnly).error);
  ASSERT_EQ(0, checkedOpen(StoreFolderAccess::OpenOnly).error);
  ASSERT_EQ(0, ::chmod(holder.c_str(), 0777));
  EXPECT_EQ(EPERM, checkedOpen(StoreFolderAccess::OpenOnly).error);
  ASSERT_EQ(0, ::chmod(holder.c_str(), 0755));
  EXPECT_EQ(0, checkedOpen(StoreFolderAccess::OpenOnly).error);
}

// The name limit comes with a kept chain, asked of the folder once: the
// folder's own on the walk that keeps the chain and on the calls after it,
// and 0 (the caller asks the folder) for a chain that is not kept.
TEST_F(PlatformKnownFolder, TheNameLimitIsTheFoldersOwnForAKeptChainOnly) {
  const auto limitOf = [&](size_t* limit) {
    StoreFolderError error;
    *limit = 12345;
    int fd = kvc_platform::openKnownStoreFolderWithNameLimit(
        base().c_str(), StoreFolderAccess::OpenOnly, &error, limit);
    if (fd < 0) return size_t{1};
    const size_t own = kvc_platform::maxFileNameLength(fd);
    ::close(fd);
    return own;
  };
  fresh();
  for (int call = 0; call < 3; ++call) {
    size_t limit = 0;
    const size_t own = limitOf(&limit);
    EXPECT_GT(own, 14u) << call;
    EXPECT_EQ(own, limit) << call;
  }
  // A link in place of the store folder: the chain is walked on every call.
  const std::string target = m_root.path() + "/linked";
  ASSERT_EQ(0, ::mkdir(target.c_str(), 0777));
  ASSERT_EQ(0, ::chmod(target.c_str(), 0777));
  ASSERT_EQ(0, ::rmdir(store().c_str()));
  ASSERT_EQ(0, ::symlink(target.c_str(), store().c_str()));
  for (int call = 0; call < 2; ++call) {
    size_t limit = 1;
    EXPECT_GT(limitOf(&limit), 14u) << call;
    EXPECT_EQ(0u, limit) << call;
  }
}

TEST_F(PlatformKnownFolder, AChangedOwnerBetweenTwoCallsGivesWhatAFreshWalkGives) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  const struct {
    const char* label;
    std::string (PlatformKnownFolder::*folder)() const;
  } cases[] = {
      {"base given to another user", &PlatformKnownFolder::base},
      {"Orlyn given to another user", &PlatformKnownFolder::maker},
      {"store folder given to another user", &PlatformKnownFolder::store},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    ASSERT_EQ(0, checkedOpen(StoreFolderAccess::OpenOnly).error);
    ASSERT_EQ(0, ::chown((this->*c.folder)().c_str(), kNobody, kNobody));
    const Opened after = checkedOpen(StoreFolderAccess::OpenOnly);
    EXPECT_EQ(EPERM, after.error) << describe(after);
    EXPECT_EQ("belongs to another user", after.reason);
    ASSERT_EQ(0, ::chown((this->*c.folder)().c_str(), 0, 0));
    EXPECT_EQ(0, checkedOpen(StoreFolderAccess::OpenOnly).error) << "given back: accepted again";
  }
}

}  // namespace
