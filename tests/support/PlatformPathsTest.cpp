// The path half of the platform layer: buffer bounds of the machine-wide
// folder, mode changes, removal and the error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/PlatformPaths.h"
#include "testutil/TestStore.h"

namespace {

// Calls the path helpers and compares their results with the disk, the system's error text or a
// table of expected splits. Tests that touch files work below root(), which TestStoreRoot
// supplies; the other two are plain tests without a folder. A failing call returns -1, and its
// cause is read through lastError() straight away, before another call can replace it.
class PlatformPaths : public kvctest::TestStoreRoot {};

TEST_F(PlatformPaths, CommonFilesDirNeedsRoomForTheNul) {
  // For a root of 20 characters this is 21: sizes 31 and 21 fit, 20 leaves no room for the NUL,
  // and 0 holds nothing.
  const size_t exact = root().size() + 1;
  struct Case {
    size_t size;
    bool fits;
  };
  const Case cases[] = {{exact + 10, true}, {exact, true}, {exact - 1, false}, {0, false}};
  for (const Case& c : cases) {
    // The buffer is larger than the smaller sizes passed, so the call is told less than there is.
    // The '#' filling makes a missing NUL show as extra characters.
    std::string buffer(exact + 10, '#');
    EXPECT_EQ(kvc_platform::commonFilesDir(&buffer[0], c.size), c.fits) << c.size;
    if (c.fits) {
      EXPECT_STREQ(buffer.c_str(), root().c_str());
    }
  }
  EXPECT_FALSE(kvc_platform::commonFilesDir(nullptr, 100));
}

TEST_F(PlatformPaths, ChangeModeMakeDirectoryAndRemoveFile) {
  std::string folder = root() + "/store";
  ASSERT_EQ(kvc_platform::makeDirectory(folder.c_str(), 0700), 0);
  EXPECT_EQ(kvctest::fileMode(folder), 0700u);
  EXPECT_EQ(kvc_platform::changeMode(folder.c_str(), 0777), 0);
  EXPECT_EQ(kvctest::fileMode(folder), 0777u);

  std::string missing = root() + "/missing";
  EXPECT_EQ(kvc_platform::changeMode(missing.c_str(), 0777), -1);
  EXPECT_EQ(kvc_platform::lastError(), ENOENT);
  EXPECT_EQ(kvc_platform::removeFile(missing.c_str()), -1);
  EXPECT_EQ(kvc_platform::lastError(), ENOENT);

  std::string file = folder + "/doc";
  kvctest::writeFile(file, "x");
  EXPECT_TRUE(kvc_platform::pathExists(file.c_str()));
  EXPECT_EQ(kvc_platform::removeFile(file.c_str()), 0);
  EXPECT_FALSE(kvc_platform::pathExists(file.c_str()));

  EXPECT_EQ(kvc_platform::makeDirectory(nullptr, 0755), -1);
  EXPECT_EQ(kvc_platform::changeMode(nullptr, 0755), -1);
  EXPECT_EQ(kvc_platform::removeFile(nullptr), -1);
}

TEST(PlatformErrorText, MatchesTheSystemText) {
  const int errors[] = {ENOENT, EACCES, EEXIST, 0};
  for (int error : errors) {
    // Copied at once, because strerror may reuse its buffer on a later call.
    std::string expected = std::strerror(error);
    const char* text = kvc_platform::errorText(error);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected) << error;
  }
  // Even a number the system doesn't know must give a text and not null.
  EXPECT_NE(kvc_platform::errorText(99999), nullptr);
}

TEST(PlatformPathSplit, GivesTheParentFolderAndTheLastComponent) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
  };
  // Trailing slashes are dropped before the split, so "store//" gives "." and "store". A bare name
  // has the parent ".", and "/" is its own parent with an empty name.
  const Case cases[] = {
      {"store/file.kvc", "store", "file.kvc"},
      {"/var/lib/store/file.kvc", "/var/lib/store", "file.kvc"},
      {"/file.kvc", "/", "file.kvc"},
      {"file.kvc", ".", "file.kvc"},
      {"/var/lib/store/", "/var/lib", "store"},
      {"store//", ".", "store"},
      {"/", "/", ""},
  };
  for (const Case& c : cases) {
    // The marker shows that both outputs are written, even where the result is empty as for "/".
    std::string parent = "unset";
    std::string name = "unset";
    kvc_platform::splitParent(c.path, parent, name);
    EXPECT_EQ(parent, c.parent) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

}  // namespace
