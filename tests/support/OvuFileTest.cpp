// The ovu_ file-system tests, folder creation and removal, and the maker
// folder under the machine-wide folder, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/ovu.h"
#include "testutil/TestStore.h"

namespace {

// The mask can only be read by setting it, so it is 0 for a moment and then put back. It belongs
// to the whole process: a file created by another thread in between would get the wrong mode.
unsigned currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// stat follows symbolic links, so a link to a folder counts as one; a missing path gives false.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates nested folders below base until the path is exactly length bytes.
std::string makeDeepFolder(const std::string& base, size_t length) {
  // Each round adds a slash and a name of at most 200 bytes, which stays below the usual limit of
  // 255 for one name. The base must be at least two bytes shorter than length, as the smallest
  // step is "/d"; a base already that long is returned as it is.
  std::string path = base;
  while (path.size() < length) {
    size_t component = length - path.size() - 1;
    if (component > 200) component = 200;
    // A single byte left over would have room for a slash but no name. From 20 bytes to 222, a
    // name of 200 would end at 221, so 199 is used, ending at 220, and "/d" fills the rest.
    if (length - path.size() - 1 - component == 1) --component;  // no final 0-byte name
    path += "/" + std::string(component, 'd');
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
  }
  return path;
}

TEST(OvuFileTests, ExistsReadableWritable) {
  kvctest::TempDir dir;
  std::string file = dir.path() + "/file.txt";
  kvctest::writeFile(file, "content");
  struct Case {
    std::string path;
    int exists, readable, writable;
  };
  // A folder answers like a file in all three tests, and a path whose parent is missing is simply
  // absent, not an error.
  const Case cases[] = {
      {file, 1, 1, 1},
      {dir.path(), 1, 1, 1},
      {dir.path() + "/missing", 0, 0, 0},
      {dir.path() + "/missing/below", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ovu_exists(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(ovu_is_readable(c.path.c_str()), c.readable) << c.path;
    EXPECT_EQ(ovu_is_writable(c.path.c_str()), c.writable) << c.path;
  }
  EXPECT_EQ(ovu_exists(nullptr), 0);
  EXPECT_EQ(ovu_is_readable(nullptr), 0);
  EXPECT_EQ(ovu_is_writable(nullptr), 0);
}

TEST(OvuFileTests, MkdirCreatesOneFolder) {
  kvctest::TempDir dir;
  std::string folder = dir.path() + "/made";
  EXPECT_EQ(ovu_mkdir(folder.c_str()), 0);
  EXPECT_TRUE(isDirectory(folder));
  // mkdir masks the requested mode with the umask: 0755 stays 0755 under 022 but becomes 0700
  // under 077.
  EXPECT_EQ(kvctest::fileMode(folder), 0755u & ~currentUmask());

  // Cleared first, so that the value checked below comes from this call and not from an earlier
  // one.
  errno = 0;
  EXPECT_EQ(ovu_mkdir(folder.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);

  // Only the last level may be created; a missing parent is an error and stays missing.
  std::string orphan = dir.path() + "/no-parent/child";
  errno = 0;
  EXPECT_EQ(ovu_mkdir(orphan.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(kvctest::fileExists(dir.path() + "/no-parent"));
}

TEST(OvuFileTests, UnlinkRemovesFilesOnly) {
  kvctest::TempDir dir;
  std::string file = dir.path() + "/doc.kvc";
  kvctest::writeFile(file, "x");
  EXPECT_EQ(ovu_unlink(file.c_str()), 0);
  EXPECT_FALSE(kvctest::fileExists(file));

  errno = 0;
  EXPECT_EQ(ovu_unlink(file.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);

  // The errno for unlinking a folder differs by platform, EISDIR on Linux and EPERM in POSIX, so
  // the check rests on the result and on the folder still being there.
  EXPECT_EQ(ovu_unlink(dir.path().c_str()), -1);
  EXPECT_TRUE(isDirectory(dir.path()));
}

class OvuFolders : public kvctest::TestStoreRoot {};

TEST_F(OvuFolders, CommonFilesDirIsTheOverride) {
  char buffer[kOVU_PATH_MAX];
  // Success is reported by returning the caller's own buffer, failure by null, so the pointer
  // itself is compared.
  ASSERT_EQ(ovu_common_files_dir(buffer), buffer);
  EXPECT_EQ(std::string(buffer), root());
}

TEST_F(OvuFolders, MissingOverrideFolderIsCreated) {
  std::string folder = root() + "/machine";
  // Only the last level is missing here, so one folder creation is enough; the next test covers a
  // missing parent.
  ovu_set_common_files_dir(folder.c_str());
  char buffer[kOVU_PATH_MAX];
  ASSERT_EQ(ovu_common_files_dir(buffer), buffer);
  EXPECT_EQ(std::string(buffer), folder);
  EXPECT_TRUE(isDirectory(folder));
}

TEST_F(OvuFolders, UnusableOverrideGivesNull) {
  kvctest::writeFile(root() + "/plain-file", "x");
  const std::string cases[] = {
      root() + "/missing/parent",             // cannot be created
      root() + "/plain-file",                 // not a folder
      makeDeepFolder(root(), kOVU_PATH_MAX),  // does not fit with its NUL
  };
  for (const std::string& folder : cases) {
    ovu_set_common_files_dir(folder.c_str());
    char buffer[kOVU_PATH_MAX];
    EXPECT_EQ(ovu_common_files_dir(buffer), nullptr) << folder;
    // The maker folder lies below the machine-wide one, so it has to fail whenever that one does.
    EXPECT_EQ(ovu_orlyn_common_files_dir(buffer), nullptr) << folder;
  }
  // The failed attempt must not leave the upper level behind.
  EXPECT_FALSE(kvctest::fileExists(root() + "/missing"));
}

TEST_F(OvuFolders, OrlynFolderIsCreatedOnceAndLeftAlone) {
  std::string orlyn = root() + "/Orlyn";
  char buffer[kOVU_PATH_MAX];
  ASSERT_EQ(ovu_orlyn_common_files_dir(buffer), buffer);
  EXPECT_EQ(std::string(buffer), orlyn);
  ASSERT_TRUE(isDirectory(orlyn));
  EXPECT_EQ(kvctest::fileMode(orlyn), 0755u & ~currentUmask());

  // A second call finds the folder: same path, content and mode untouched.
  kvctest::writeFile(orlyn + "/marker", "kept");
  // With a umask such as 022 the folder was created as 0755, so a second call that set the mode
  // again would undo this 0700 and be noticed.
  ASSERT_EQ(::chmod(orlyn.c_str(), 0700), 0);
  char again[kOVU_PATH_MAX];
  ASSERT_EQ(ovu_orlyn_common_files_dir(again), again);
  EXPECT_EQ(std::string(again), orlyn);
  EXPECT_EQ(kvctest::fileMode(orlyn), 0700u);
  EXPECT_EQ(kvctest::readFile(orlyn + "/marker"), "kept");
}

TEST_F(OvuFolders, OrlynPathThatWouldBeCutOffGivesNull) {
  // The machine-wide folder fits, but "/Orlyn" does not fit behind it: no
  // cut-off folder name may be created instead.
  std::string folder = makeDeepFolder(root(), kOVU_PATH_MAX - 4);
  ovu_set_common_files_dir(folder.c_str());
  char buffer[kOVU_PATH_MAX];
  ASSERT_EQ(ovu_common_files_dir(buffer), buffer);
  EXPECT_EQ(ovu_orlyn_common_files_dir(buffer), nullptr);
  // The buffer holds kOVU_PATH_MAX - 1 characters, so behind this folder three would fit and plain
  // truncation would give "/Or". The other lengths catch a cut at a different place.
  const char* cutNames[] = {"/O", "/Or", "/Orl", "/Orly", "/Orlyn"};
  for (const char* name : cutNames) EXPECT_FALSE(kvctest::fileExists(folder + name)) << name;
}

TEST_F(OvuFolders, OrlynPathThatJustFits) {
  // One byte is for the NUL and 6 are for "/Orlyn", so the full path takes the buffer to its last
  // byte.
  std::string folder = makeDeepFolder(root(), kOVU_PATH_MAX - 1 - 6);
  ovu_set_common_files_dir(folder.c_str());
  char buffer[kOVU_PATH_MAX];
  ASSERT_EQ(ovu_orlyn_common_files_dir(buffer), buffer);
  EXPECT_EQ(std::string(buffer), folder + "/Orlyn");
  EXPECT_TRUE(isDirectory(folder + "/Orlyn"));
}

// Sets (or, with null, removes) an environment variable while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    const char* before = std::getenv(name);
    m_had = before != nullptr;
    // The old value is copied because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    if (m_had) m_before = before;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    // m_had tells a variable that was unset from one that was empty, so each goes back to its own
    // state.
    if (m_had)
      ::setenv(m_name, m_before.c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; a string literal does.
  const char* m_name;
  bool m_had = false;
  std::string m_before;
};

#ifndef __APPLE__
// Without an override the base folder is KVCACHE_STORE_ROOT's when it is set
// and not empty, else the platform's; an override wins over both.
TEST_F(OvuFolders, EmptyOrNullOverrideRestoresTheVariablesOrThePlatformFolder) {
  const std::string fromVariable = root() + "/from-variable";
  struct Case {
    const char* variable;
    std::string expected;
  } cases[] = {{nullptr, "/var/lib"}, {"", "/var/lib"}, {fromVariable.c_str(), fromVariable}};
  for (const Case& c : cases) {
    ScopedVariable variable("KVCACHE_STORE_ROOT", c.variable);
    // An empty text and null must both clear the override. The cast gives both list elements one
    // type, without which the list's type could not be deduced.
    for (const char* reset : {"", static_cast<const char*>(nullptr)}) {
      ovu_set_common_files_dir(reset);
      char buffer[kOVU_PATH_MAX];
      ASSERT_EQ(ovu_common_files_dir(buffer), buffer);
      EXPECT_EQ(std::string(buffer), c.expected) << (c.variable ? c.variable : "(unset)");
      // The variable is still set at this point, so getting root() back shows that the override
      // wins. It also gives the next round an override to clear.
      ovu_set_common_files_dir(root().c_str());
      ASSERT_EQ(ovu_common_files_dir(buffer), buffer);
      EXPECT_EQ(std::string(buffer), root());
    }
  }
}
#endif

}  // namespace
