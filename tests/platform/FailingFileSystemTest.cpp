// The counting, failing file-system layer of the tests: that it counts and
// names the calls, fails exactly the call it is told to and nothing else,
// shortens writes, and tells which changes rest on a failed flush.  The
// I/O-error tests of the store trust these answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FailingFileSystem.h"
#include "platform/PlatformFile.h"
#include "testutil/TestStore.h"

namespace {

using kvc_platform::FailingFileSystem;
using kvc_platform::FsCall;
using kvc_platform::FsFault;

// The layer works over a real temporary folder, so a test can compare what the layer reports with
// what the files hold. Each test gets a fresh layer, and the open of the folder in SetUp is
// already its first counted call.
class FailingFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = layer.openAt(AT_FDCWD, dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    ASSERT_GE(folder, 0);
  }
  // The layer is disarmed first because a fault still armed could fail this close. The check of
  // folder is needed because gtest runs TearDown even when an assertion in SetUp failed.
  void TearDown() override {
    layer.disarm();
    if (folder >= 0) layer.close(folder);
  }

  // Creates name with content through the layer, flushing file and folder.
  void create(const char* name, const std::string& content) {
    // One create adds one Open, one Write, two Syncs and one Close to the counts. O_EXCL makes it
    // fail when the name exists already. After the two flushes neither the bytes nor the folder
    // entry are pending, which the flush test relies on as its starting point.
    int fd = layer.openAt(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(layer.writeAt(fd, content.data(), content.size(), 0),
              static_cast<ssize_t>(content.size()));
    ASSERT_EQ(layer.sync(fd), 0);
    ASSERT_EQ(layer.close(fd), 0);
    ASSERT_EQ(layer.sync(folder), 0);
  }
  std::string pathOf(const char* name) const { return dir.path() + "/" + name; }

  kvctest::TempDir dir;
  FailingFileSystem layer;
  int folder = -1;
};

TEST_F(FailingFileSystemTest, CountsAndNamesEveryCallByKind) {
  create("a", "hello");
  int fd = layer.openAt(folder, "a", O_RDONLY | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  char buffer[8];
  EXPECT_EQ(layer.readAt(fd, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(layer.lock(fd, LOCK_SH), 0);
  EXPECT_EQ(layer.lock(fd, LOCK_UN), 0);
  struct stat st;
  EXPECT_EQ(layer.stat(fd, &st, kvc_platform::StatTimes::Wanted), 0);
  EXPECT_EQ(layer.statAt(folder, "a", &st, AT_SYMLINK_NOFOLLOW, kvc_platform::StatTimes::Wanted),
            0);
  EXPECT_GE(layer.controlFlags(fd, F_GETFL, 0), 0);
  EXPECT_EQ(layer.close(fd), 0);
  std::vector<std::string> names;
  EXPECT_EQ(layer.listFolder(folder, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  EXPECT_EQ(layer.makeFolderAt(folder, "sub", 0755), 0);
  EXPECT_EQ(layer.renameAt(folder, "a", "b"), 0);
  EXPECT_EQ(layer.unlinkAt(folder, "b", 0), 0);

  struct Expected {
    FsCall kind;
    uint64_t count;
  };
  // The fixture's open of the folder counts too.
  const Expected expected[] = {
      {FsCall::Open, 3},         {FsCall::Close, 2},      {FsCall::Read, 1},
      {FsCall::Write, 1},        {FsCall::Truncate, 0},   {FsCall::Sync, 2},
      {FsCall::Stat, 2},         {FsCall::Lock, 2},       {FsCall::Rename, 1},
      {FsCall::Unlink, 1},       {FsCall::MakeFolder, 1}, {FsCall::ChangeMode, 0},
      {FsCall::ControlFlags, 1}, {FsCall::List, 1},
  };
  // The table also lists kinds that were never called, so that its sum can stand against total().
  // Here that is 3 + 2 + 1 + 1 + 2 + 2 + 2 + 1 + 1 + 1 + 1 + 1 = 18. A call that total() counted
  // but no listed kind did would show as a difference.
  uint64_t sum = 0;
  for (const Expected& e : expected) {
    EXPECT_EQ(layer.count(e.kind), e.count) << kvc_platform::fsCallName(e.kind);
    sum += e.count;
  }
  EXPECT_EQ(layer.total(), sum);
  const std::vector<kvc_platform::FsCallRecord> calls = layer.calls();
  ASSERT_EQ(calls.size(), sum);
  // Entry 0 is the fixture's open of the folder, so the calls made by create start at entry 1. The
  // subject of a write carries its length and offset after the name.
  EXPECT_EQ(calls[1].kind, FsCall::Open);
  EXPECT_EQ(calls[1].subject, "a");
  EXPECT_EQ(calls[2].kind, FsCall::Write);
  EXPECT_EQ(calls[2].subject, "a (5 bytes at 0)");
  EXPECT_EQ(calls[3].kind, FsCall::Sync);
  EXPECT_EQ(calls[3].subject, "a");
  EXPECT_EQ(layer.injected(), 0u);
  EXPECT_EQ(layer.openDescriptors().size(), 1u);  // the folder
}

// Each armed fault fails exactly its call, which changes nothing; the calls
// around it go through.
TEST_F(FailingFileSystemTest, AFailedCallDoesNothingAndOnlyItFails) {
  create("a", "old text");
  // The chmod case asks for 0600 on a file created with 0644, so a fault that let the change
  // through would show against this mode.
  const unsigned mode = kvctest::fileMode(pathOf("a"));
  struct Case {
    const char* what;
    FsCall kind;
    int error;
  };
  const Case cases[] = {
      {"write", FsCall::Write, ENOSPC},        {"truncate", FsCall::Truncate, EIO},
      {"creating open", FsCall::Open, EDQUOT}, {"unlink", FsCall::Unlink, EACCES},
      {"rename", FsCall::Rename, EIO},         {"mkdir", FsCall::MakeFolder, ENOSPC},
      {"chmod", FsCall::ChangeMode, EPERM},    {"list", FsCall::List, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = layer.openAt(folder, "a", O_RDWR | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Call numbers run from the start of the layer, so count + 1 means the next call of that kind.
    // The file is opened before arming because in the Open case the fault would otherwise hit that
    // open and not the creating one.
    layer.arm(FsFault::fail(c.kind, layer.count(c.kind) + 1, c.error));
    const uint64_t before = layer.injected();
    int result = 0;
    std::vector<std::string> names;
    // Clearing errno makes sure that the value checked after the switch was set by the failed call
    // and is not left over from an earlier one.
    errno = 0;
    switch (c.kind) {
      case FsCall::Write:
        result = static_cast<int>(layer.writeAt(fd, "NEW", 3, 0));
        break;
      case FsCall::Truncate:
        result = layer.truncate(fd, 2);
        break;
      case FsCall::Open:
        result = layer.openAt(folder, "new", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        break;
      case FsCall::Unlink:
        result = layer.unlinkAt(folder, "a", 0);
        break;
      case FsCall::Rename:
        result = layer.renameAt(folder, "a", "b");
        break;
      case FsCall::MakeFolder:
        result = layer.makeFolderAt(folder, "sub", 0755);
        break;
      case FsCall::ChangeMode:
        result = layer.changeMode(fd, 0600);
        break;
      case FsCall::List:
        // The vector starts with an entry of its own, to show that a failed listing neither clears
        // nor extends what the caller passed.
        names.push_back("kept");
        result = layer.listFolder(folder, names);
        EXPECT_EQ(names, std::vector<std::string>{"kept"});
        break;
      default:
        // FAIL returns from the test, so a kind added to the table without a call here cannot pass
        // unnoticed.
        FAIL();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(layer.injected(), before + 1);
    EXPECT_EQ(kvctest::readFile(pathOf("a")), "old text");
    EXPECT_EQ(kvctest::fileMode(pathOf("a")), mode);
    EXPECT_FALSE(kvctest::fileExists(pathOf("new")));
    EXPECT_FALSE(kvctest::fileExists(pathOf("b")));
    EXPECT_FALSE(kvctest::fileExists(pathOf("sub")));
    // The next call of the kind goes through.
    EXPECT_EQ(layer.writeAt(fd, "o", 1, 0), 1);
    // These calls leave the file as the next case needs it: "o" is already its first byte, and 8
    // is the length of "old text".
    EXPECT_EQ(layer.truncate(fd, 8), 0);
    EXPECT_EQ(layer.close(fd), 0);
    EXPECT_EQ(layer.injected(), before + 1);
  }
}

TEST_F(FailingFileSystemTest, NumbersCountPerKindOrOverAllKinds) {
  create("a", "x");
  const uint64_t start = layer.total();
  // failAny counts calls of whatever kind. With the number start + 3, the statAt and the open pass
  // and the read is hit, although it is the first read of this test.
  layer.arm(FsFault::failAny(start + 3, EIO));
  struct stat st;
  EXPECT_EQ(layer.statAt(folder, "a", &st, AT_SYMLINK_NOFOLLOW, kvc_platform::StatTimes::Wanted),
            0);                                                 // start + 1
  int fd = layer.openAt(folder, "a", O_RDONLY | O_CLOEXEC, 0);  // start + 2
  ASSERT_GE(fd, 0);
  char c;
  EXPECT_EQ(layer.readAt(fd, &c, 1, 0), -1);  // start + 3
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(layer.readAt(fd, &c, 1, 0), 1);

  // The second read from now on, however many calls of other kinds come between.
  layer.arm(FsFault::fail(FsCall::Read, layer.count(FsCall::Read) + 2, EINTR));
  // Armed for two reads ahead, the fault lets this read pass, ignores the stat, which advances
  // only its own kind, and hits the next read. The read after that works again, since the fault
  // fires once.
  EXPECT_EQ(layer.readAt(fd, &c, 1, 0), 1);
  EXPECT_EQ(layer.stat(fd, &st, kvc_platform::StatTimes::Wanted), 0);
  EXPECT_EQ(layer.readAt(fd, &c, 1, 0), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(layer.readAt(fd, &c, 1, 0), 1);
  EXPECT_EQ(layer.close(fd), 0);
  // One EIO from the count over all kinds and one EINTR from the count of reads.
  EXPECT_EQ(layer.injected(), 2u);
}

TEST_F(FailingFileSystemTest, FromThenOnEveryLaterCallOfTheKindFails) {
  create("a", "x");
  int fd = layer.openAt(folder, "a", O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  layer.arm(FsFault::failFromThenOn(FsCall::Sync, layer.count(FsCall::Sync) + 2, EIO));
  // This is count + 1 and passes. The three flushes in the loop are count + 2 to count + 4, and
  // all of them fail because this fault does not wear off after its first hit.
  EXPECT_EQ(layer.sync(fd), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(layer.sync(fd), -1);
    EXPECT_EQ(errno, EIO);
  }
  // A lasting fault is still bound to its kind, so writes go on while flushes fail.
  EXPECT_EQ(layer.writeAt(fd, "y", 1, 0), 1);

  // A device that has gone: every call of every kind from the n-th on.
  layer.arm(FsFault::failEveryCallFrom(layer.total() + 2, EIO));
  // This write is call total + 1 and passes. The next write, the stat and the lock are total + 2
  // to total + 4 and fail, whatever their kind.
  EXPECT_EQ(layer.writeAt(fd, "z", 1, 0), 1);
  EXPECT_EQ(layer.writeAt(fd, "z", 1, 0), -1);
  struct stat st;
  EXPECT_EQ(layer.stat(fd, &st, kvc_platform::StatTimes::Wanted), -1);
  EXPECT_EQ(layer.lock(fd, LOCK_SH), -1);
  EXPECT_EQ(errno, EIO);
  // Without disarming, the flush and the close below would fail as well, since this fault has no
  // end of its own.
  layer.disarm();
  EXPECT_EQ(layer.sync(fd), 0);
  EXPECT_EQ(layer.close(fd), 0);
}

TEST_F(FailingFileSystemTest, AShortWriteWritesHalfAndTheLaterWritesProceedOrFail) {
  // Zero means that writes after the short one succeed; an error code means that they fail with it
  // from then on.
  for (int laterError : {0, ENOSPC}) {
    SCOPED_TRACE(laterError);
    int fd = layer.openAt(folder, "a", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    layer.arm(FsFault::shortWrite(layer.count(FsCall::Write) + 1, laterError));
    // Half of the 8 bytes asked for are written, and the return value says so, as a real short
    // write does. A caller has to go on at offset 4 with the remaining 4 bytes.
    EXPECT_EQ(layer.writeAt(fd, "abcdefgh", 8, 0), 4);
    EXPECT_EQ(kvctest::readFile(pathOf("a")), "abcd");
    ssize_t rest = layer.writeAt(fd, "efgh", 4, 4);
    if (laterError == 0) {
      EXPECT_EQ(rest, 4);
      EXPECT_EQ(kvctest::readFile(pathOf("a")), "abcdefgh");
    } else {
      EXPECT_EQ(rest, -1);
      EXPECT_EQ(errno, ENOSPC);
      // The second attempt shows that the later error lasts, like a disk that stays full, and is
      // not used up by one write.
      EXPECT_EQ(layer.writeAt(fd, "efgh", 4, 4), -1);
      EXPECT_EQ(kvctest::readFile(pathOf("a")), "abcd");
    }
    EXPECT_EQ(layer.close(fd), 0);
    EXPECT_EQ(layer.unlinkAt(folder, "a", 0), 0);
  }
}

TEST_F(FailingFileSystemTest, AFailedCloseStillReleasesTheDescriptor) {
  create("a", "x");
  int fd = layer.openAt(folder, "a", O_RDONLY | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  layer.arm(FsFault::fail(FsCall::Close, layer.count(FsCall::Close) + 1, EIO));
  EXPECT_EQ(layer.close(fd), -1);
  EXPECT_EQ(errno, EIO);
  // The direct fcntl goes past the layer and asks the system itself: EBADF means that the
  // descriptor is really gone. A caller must therefore not close it again after an error, as the
  // number may by then belong to another file.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(layer.openDescriptors().size(), 1u);  // the folder only
}

// The model of a failed flush: what it names and what makes it whole again.
TEST_F(FailingFileSystemTest, ChangesBeforeAFailedFlushStayLostThroughALaterGoodFlush) {
  create("a", "0123456789");
  EXPECT_TRUE(layer.lostChanges(dir.path()).empty());
  EXPECT_TRUE(layer.unflushedChanges(dir.path()).empty());

  int fd = layer.openAt(folder, "a", O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(layer.writeAt(fd, "abcdef", 6, 2), 6);
  // Ranges leave out their end: 6 bytes written at offset 2 cover offsets 2 to 7 and are named
  // "2-8".
  EXPECT_EQ(layer.unflushedChanges(dir.path()), std::vector<std::string>{"a: bytes 2-8"});
  layer.arm(FsFault::flushFailsOnce(layer.count(FsCall::Sync) + 1, EIO));
  EXPECT_EQ(layer.sync(fd), -1);
  EXPECT_EQ(layer.sync(fd), 0);  // succeeds, and proves nothing
  // The failed flush moved the range from unflushed to lost. The good flush after it had nothing
  // left to write for these bytes, so its success must not clear them.
  EXPECT_EQ(layer.lostChanges(dir.path()), std::vector<std::string>{"a: bytes 2-8"});
  EXPECT_TRUE(layer.unflushedChanges(dir.path()).empty());

  // Writing part of the bytes again leaves the rest lost.
  ASSERT_EQ(layer.writeAt(fd, "AB", 2, 2), 2);
  // Offsets 2 and 3 were written again and are now flushed, which leaves 4-8 of the lost range
  // 2-8.
  ASSERT_EQ(layer.sync(fd), 0);
  EXPECT_EQ(layer.lostChanges(dir.path()), std::vector<std::string>{"a: bytes 4-8"});
  // A truncation drops what lay beyond it; writing the rest again mends it.
  ASSERT_EQ(layer.truncate(fd, 6), 0);
  EXPECT_EQ(layer.lostChanges(dir.path()), std::vector<std::string>{"a: bytes 4-6"});
  // Cutting the file to 6 bytes left 4-6 lost. These 2 bytes at offset 4 cover just that rest, so
  // the next good flush makes the file whole.
  ASSERT_EQ(layer.writeAt(fd, "CD", 2, 4), 2);
  ASSERT_EQ(layer.sync(fd), 0);
  EXPECT_TRUE(layer.lostChanges(dir.path()).empty());
  EXPECT_EQ(layer.close(fd), 0);

  // A folder's new name is lost when the folder's flush fails, until the
  // name changes again and a flush succeeds.
  int created = layer.openAt(folder, "b", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(created, 0);
  // The file is still empty, so the only change waiting for a flush is its entry in the folder.
  // That one needs a flush of the folder, not of the file.
  EXPECT_EQ(layer.close(created), 0);
  EXPECT_EQ(layer.unflushedChanges(dir.path()), std::vector<std::string>{"entry b"});
  layer.arm(FsFault::flushFailsOnce(layer.count(FsCall::Sync) + 1, EIO));
  EXPECT_EQ(layer.sync(folder), -1);
  EXPECT_EQ(layer.sync(folder), 0);
  EXPECT_EQ(layer.lostChanges(dir.path()), std::vector<std::string>{"entry b"});
  // The rename changes the lost entry anew, so the folder flush after it covers the name again. A
  // flush alone would not, as the one just before showed.
  ASSERT_EQ(layer.renameAt(folder, "b", "c"), 0);
  ASSERT_EQ(layer.sync(folder), 0);
  EXPECT_TRUE(layer.lostChanges(dir.path()).empty());
  EXPECT_TRUE(layer.unflushedChanges(dir.path()).empty());
}

// The platform's file calls above the layer: an interrupted open, read,
// write, lock or truncation is made again, a short write is continued, and
// a flush is never called twice.
TEST_F(FailingFileSystemTest, PlatformCallsRetryInterruptsAndContinueShortWrites) {
  // While this object lives, the kvc_platform functions make their calls through the layer. It
  // ends with the test body, before TearDown closes the folder on the layer directly.
  kvc_platform::ScopedFileSystem installed(layer);
  layer.arm(FsFault::fail(FsCall::Open, layer.count(FsCall::Open) + 1, EINTR));
  bool created = false;
  int fd = kvc_platform::openStoreFile(folder, "a", kvc_platform::OpenMode::ReadWriteCreate, 0644,
                                       nullptr, &created);
  ASSERT_GE(fd, 0);
  // The interrupted first open created nothing, so the second try is the one that creates the
  // file, and created must still come back true.
  EXPECT_TRUE(created);
  const std::string text = "a text of some length";

  layer.arm(FsFault::shortWrite(layer.count(FsCall::Write) + 1));
  // The caller sees the full 21 bytes although the first write below stopped short: writeAt goes
  // on from where that one ended.
  EXPECT_EQ(kvc_platform::writeAt(fd, text.data(), text.size(), 0),
            static_cast<int64_t>(text.size()));
  layer.arm(FsFault::fail(FsCall::Write, layer.count(FsCall::Write) + 1, EINTR));
  EXPECT_EQ(kvc_platform::writeAt(fd, text.data(), text.size(), 0),
            static_cast<int64_t>(text.size()));
  EXPECT_EQ(kvctest::readFile(pathOf("a")), text);

  std::string back(text.size(), '\0');
  layer.arm(FsFault::fail(FsCall::Read, layer.count(FsCall::Read) + 1, EINTR));
  EXPECT_EQ(kvc_platform::readAt(fd, &back[0], back.size(), 0), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, text);
  layer.arm(FsFault::fail(FsCall::Lock, layer.count(FsCall::Lock) + 1, EINTR));
  EXPECT_EQ(kvc_platform::lockExclusive(fd), 0);
  layer.arm(FsFault::fail(FsCall::Truncate, layer.count(FsCall::Truncate) + 1, EINTR));
  EXPECT_EQ(kvc_platform::truncateFile(fd, 4), 0);

  // A flush made again after an error could succeed without the data being on disk, as the test
  // above models. So syncFile has to report the first failure, and the count may grow by one only.
  const uint64_t syncs = layer.count(FsCall::Sync);
  layer.arm(FsFault::flushFailsOnce(syncs + 1, EIO));
  EXPECT_EQ(kvc_platform::syncFile(fd), -1);
  EXPECT_EQ(layer.count(FsCall::Sync), syncs + 1);
  // The seven are the interrupted open, the short write, the interrupted write, read, lock and
  // truncation, and the failed flush. A fault that missed its call would make the sum smaller.
  EXPECT_EQ(layer.injected(), 7u);
  layer.disarm();
  EXPECT_EQ(kvc_platform::closeFile(fd), 0);
}

}  // namespace
