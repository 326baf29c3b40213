// The power-cut layer's model: which disk states it lists after a cut, on
// small sequences of calls made directly through the layer on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PowerCutFileSystem.h"
#include "testutil/TestStore.h"

namespace {

using kvc_platform::PowerCutFileSystem;

// name -> bytes ("/" for a folder) of one state.
using Flat = std::map<std::string, std::string>;

// Flattens the states listed for a cut after the first k steps, copying names and bytes so that
// the tests can compare them once the listing has ended.
std::vector<Flat> statesAfter(const PowerCutFileSystem& layer, size_t k,
                              PowerCutFileSystem::CutOptions options = {}) {
  std::vector<Flat> states;
  layer.forEachStateAfter(k, options, [&](const PowerCutFileSystem::DiskState& state) {
    Flat flat;
    // A folder is kept as "/", so a file holding just that one byte would look the same; no test
    // here writes one.
    for (const auto& entry : state.entries) flat[entry.name] = entry.folder ? "/" : entry.bytes;
    states.push_back(flat);
    return true;
  });
  return states;
}

// Gathers what one name holds over the states. A state without the name adds "<absent>", which
// keeps a lost name apart from an empty file. The set merges states that differ only in other
// entries.
std::set<std::string> versionsOf(const std::vector<Flat>& states, const std::string& name) {
  std::set<std::string> versions;
  for (const Flat& state : states) {
    auto found = state.find(name);
    versions.insert(found == state.end() ? "<absent>" : found->second);
  }
  return versions;
}

// Gives a test a real folder with one 1024-byte file, two sectors of 512, that was there before
// recording began. dir is declared first and so destroyed last, after the layer that works inside
// it.
class PowerCutFileSystemTest : public ::testing::Test {
 protected:
  // The folder and "old" are made before start, so they add no steps and count as durable. The
  // folder is then opened through the layer, because later calls name files relative to this
  // descriptor and flush it.
  void SetUp() override {
    folderPath = dir.path() + "/store";
    ASSERT_EQ(0, ::mkdir(folderPath.c_str(), 0777));
    kvctest::writeFile(folderPath + "/old", std::string(1024, 'o'));
    ASSERT_TRUE(layer.start(folderPath));
    folder = layer.openAt(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    ASSERT_GE(folder, 0);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed assertion in SetUp, when folder may still be
    // -1.
    if (folder >= 0) layer.close(folder);
  }
  // O_EXCL makes the call fail when the name exists, so a success is a new entry and one recorded
  // step. The caller closes the descriptor.
  int create(const char* name) {
    return layer.openAt(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  void write(int fd, const std::string& bytes, off_t offset) {
    // A short write fails too. A failed ASSERT leaves only this helper; the test body goes on.
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              layer.writeAt(fd, bytes.data(), bytes.size(), offset));
  }

  kvctest::TempDir dir;
  std::string folderPath;
  PowerCutFileSystem layer{kvc_platform::fileSystem()};
  int folder = -1;
};

TEST_F(PowerCutFileSystemTest, NameOfANewFileLastsOnlyOnceItsFolderIsFlushed) {
  int fd = create("new");
  ASSERT_GE(fd, 0);
  write(fd, "hello", 0);
  ASSERT_EQ(0, layer.sync(fd));
  // Three at this point: the file's bytes are flushed, but its name in the folder is not.
  const size_t beforeFolderFlush = layer.steps();
  ASSERT_EQ(0, layer.sync(folder));
  layer.close(fd);
  ASSERT_EQ(4u, layer.steps());  // create, write, flush file, flush folder

  EXPECT_EQ((std::set<std::string>{"<absent>"}), versionsOf(statesAfter(layer, 0), "new"));
  // The name may be missing, but a file that is there holds the whole "hello", because its bytes
  // were flushed in step 3.
  EXPECT_EQ((std::set<std::string>{"<absent>", "hello"}),
            versionsOf(statesAfter(layer, beforeFolderFlush), "new"));
  EXPECT_EQ((std::set<std::string>{"hello"}), versionsOf(statesAfter(layer, 4), "new"));
  // The file that was there at the start is durable throughout.
  for (size_t k = 0; k <= 4; ++k)
    EXPECT_EQ((std::set<std::string>{std::string(1024, 'o')}),
              versionsOf(statesAfter(layer, k), "old"));
}

TEST_F(PowerCutFileSystemTest, UnflushedOverwriteTearsAtSectors) {
  int fd = layer.openAt(folder, "old", O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const std::string fresh = std::string(512, 'a') + std::string(512, 'b');
  write(fd, fresh, 0);
  PowerCutFileSystem::CutOptions options;
  // Two sectors change, so a limit of 4 takes in both and gives 2 x 2 = 4 versions: both old, both
  // new, or one of each, either way round.
  options.everySubsetLimit = 4;
  std::set<std::string> versions = versionsOf(statesAfter(layer, 1, options), "old");
  const std::string old(512, 'o');
  EXPECT_EQ((std::set<std::string>{old + old, fresh, std::string(512, 'a') + old,
                                   old + std::string(512, 'b')}),
            versions);
  ASSERT_EQ(0, layer.sync(fd));
  // The flush is step 2; after it neither old sector may come back.
  EXPECT_EQ((std::set<std::string>{fresh}), versionsOf(statesAfter(layer, 2, options), "old"));
  layer.close(fd);
}

TEST_F(PowerCutFileSystemTest, EverySubsetOfTheChangedSectorsWhenFew) {
  int fd = layer.openAt(folder, "old", O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Four sectors written, three of them changed: eight versions.
  std::string fresh(2048, 'o');
  // Offsets 0, 1024 and 1600 fall in sectors 0, 2 and 3. Sector 1 is written with the 'o' bytes it
  // already held, so losing that write would not show.
  fresh[0] = 'x';
  fresh[1024] = 'y';
  fresh[1600] = 'z';
  write(fd, fresh, 0);
  PowerCutFileSystem::CutOptions options;
  // Equal to the number of changed sectors, so the limit still allows all their subsets.
  options.everySubsetLimit = 3;
  std::set<std::string> versions = versionsOf(statesAfter(layer, 1, options), "old");
  // The file grew from 1024 to 2048 bytes: sizes 1024 and 2048, and the
  // bytes that no surviving write gave read as zero.
  for (const std::string& version : versions) {
    ASSERT_TRUE(version.size() == 1024 || version.size() == 2048) << version.size();
    for (size_t s = 0; s < version.size(); s += 512) {
      const std::string sector = version.substr(s, 512);
      const std::string now = fresh.substr(s, 512);
      // Sectors 0 and 1 existed before the write; 2 and 3 lie past the old end and have only zeros
      // to fall back to.
      const std::string before = s < 1024 ? std::string(512, 'o') : std::string(512, '\0');
      EXPECT_TRUE(sector == now || sector == before) << "sector " << s / 512;
    }
  }
  size_t full = 0;
  for (const std::string& version : versions) full += version.size() == 2048 ? 1 : 0;
  // Three changed sectors, each old or new, make 2 x 2 x 2 = 8. Versions of 1024 bytes pass the
  // loop above but are not counted here.
  EXPECT_EQ(8u, full);
  layer.close(fd);
}

TEST_F(PowerCutFileSystemTest, UnflushedTruncationKeepsEitherSize) {
  int fd = layer.openAt(folder, "old", O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, layer.truncate(fd, 0));
  // Either the old size with its old bytes or the new size: nothing between 0 and 1024.
  EXPECT_EQ((std::set<std::string>{std::string(1024, 'o'), ""}),
            versionsOf(statesAfter(layer, 1), "old"));
  ASSERT_EQ(0, layer.sync(fd));
  EXPECT_EQ((std::set<std::string>{""}), versionsOf(statesAfter(layer, 2), "old"));
  layer.close(fd);
}

TEST_F(PowerCutFileSystemTest, RenamesAndRemovalsUndoneUntilTheFolderIsFlushed) {
  ASSERT_EQ(0, layer.renameAt(folder, "old", "moved"));
  int fd = create("gone");
  ASSERT_GE(fd, 0);
  layer.close(fd);
  ASSERT_EQ(0, layer.unlinkAt(folder, "gone", 0));
  // Rename, create and remove; closing a file is no step.
  ASSERT_EQ(3u, layer.steps());
  // Three entry changes: every subset of them, applied in order.
  std::set<std::set<std::string>> listings;
  for (const Flat& state : statesAfter(layer, 3)) {
    std::set<std::string> names;
    for (const auto& entry : state) names.insert(entry.first);
    listings.insert(names);
  }
  // Eight subsets give four listings. The rename decides between "old" and "moved"; "gone" shows
  // only when its creation survives without its removal, as a removal alone has nothing to remove.
  EXPECT_EQ(
      (std::set<std::set<std::string>>{{"old"}, {"moved"}, {"old", "gone"}, {"moved", "gone"}}),
      listings);
  ASSERT_EQ(0, layer.sync(folder));
  std::vector<Flat> flushed = statesAfter(layer, 4);
  // With the folder flushed as step 4, no change is left open and a single state remains.
  ASSERT_EQ(1u, flushed.size());
  EXPECT_EQ((Flat{{"moved", std::string(1024, 'o')}}), flushed[0]);
}

TEST_F(PowerCutFileSystemTest, AFolderWhoseNameIsLostTakesItsEntries) {
  ASSERT_EQ(0, layer.makeFolderAt(folder, "sub", 0700));
  int sub = layer.openAt(folder, "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  ASSERT_GE(sub, 0);
  int fd = layer.openAt(sub, "f", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  write(fd, "inside", 0);
  ASSERT_EQ(0, layer.sync(fd));
  ASSERT_EQ(0, layer.sync(sub));
  // Five steps so far: make sub, create f, write, flush f, flush sub. Only the name "sub" in the
  // watched folder is still unflushed.
  const size_t subFlushed = layer.steps();
  ASSERT_EQ(0, layer.sync(folder));
  layer.close(fd);
  layer.close(sub);

  std::set<std::set<std::string>> listings;
  for (const Flat& state : statesAfter(layer, subFlushed)) {
    std::set<std::string> names;
    for (const auto& entry : state) names.insert(entry.first);
    listings.insert(names);
    if (state.count("sub/f") != 0) {
      EXPECT_EQ("inside", state.at("sub/f"));
    }
  }
  // The entry for f is durable inside sub, so sub never appears empty: both names survive or both
  // are lost.
  EXPECT_EQ((std::set<std::set<std::string>>{{"old"}, {"old", "sub", "sub/f"}}), listings);
  // Before its own folder's flush the file's name may be lost alone.
  std::set<std::string> early = versionsOf(statesAfter(layer, subFlushed - 1), "sub/f");
  // At step 4 the bytes of f are flushed already, so an empty f is not among the versions.
  EXPECT_EQ((std::set<std::string>{"<absent>", "inside"}), early);
  std::vector<Flat> flushed = statesAfter(layer, subFlushed + 1);
  ASSERT_EQ(1u, flushed.size());
  EXPECT_EQ("inside", flushed[0].at("sub/f"));
}

TEST_F(PowerCutFileSystemTest, OnlyTheWatchedFolderIsRecorded) {
  const std::string other = dir.path() + "/other";
  ASSERT_EQ(0, ::mkdir(other.c_str(), 0777));
  int otherFolder = layer.openAt(AT_FDCWD, other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  ASSERT_GE(otherFolder, 0);
  int fd = layer.openAt(otherFolder, "f", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  // These calls reach real files through the layer, but their folder lies beside the watched one.
  write(fd, "elsewhere", 0);
  layer.sync(fd);
  layer.close(fd);
  layer.close(otherFolder);
  EXPECT_EQ(0u, layer.steps());
  // Paused, the watched folder is not recorded either.
  layer.pause(true);
  // The same call adds a step when the layer is not paused.
  fd = create("paused");
  ASSERT_GE(fd, 0);
  layer.close(fd);
  layer.pause(false);
  EXPECT_EQ(0u, layer.steps());
}

TEST_F(PowerCutFileSystemTest, MaterialisedStateHoldsExactlyItsEntries) {
  ASSERT_EQ(0, layer.makeFolderAt(folder, "sub", 0777));
  int fd = create("data");
  ASSERT_GE(fd, 0);
  // The explicit length carries the zero byte in the middle; a plain C string would end after "a".
  write(fd, std::string("a\0b", 3), 0);
  ASSERT_EQ(0, layer.changeMode(fd, 0640));
  layer.sync(fd);
  layer.close(fd);
  layer.sync(folder);
  // States are copied here because materialise needs one after the listing is over.
  std::vector<PowerCutFileSystem::DiskState> states;
  layer.forEachStateAfter(layer.steps(), {}, [&](const PowerCutFileSystem::DiskState& state) {
    states.push_back(state);
    return true;
  });
  // Both the file and its folder are flushed by the last step, which leaves one possible state.
  ASSERT_EQ(1u, states.size());
  kvctest::TempDir target;
  ASSERT_TRUE(PowerCutFileSystem::materialise(states[0], target.path()));
  EXPECT_EQ(std::string("a\0b", 3), kvctest::readFile(target.path() + "/data"));
  EXPECT_EQ(std::string(1024, 'o'), kvctest::readFile(target.path() + "/old"));
  struct stat st;
  ASSERT_EQ(0, ::stat((target.path() + "/sub").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0640u, kvctest::fileMode(target.path() + "/data"));
  // A second materialisation into the same folder refuses to overwrite.
  EXPECT_FALSE(PowerCutFileSystem::materialise(states[0], target.path()));
}

}  // namespace
