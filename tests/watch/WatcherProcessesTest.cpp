// The watcher across processes: only committed states, bursts of writers,
// sessions that do not commit, a store folder that comes and goes, the
// subdomain filter and the pollable descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "KVCacheWatch.h"
#include "store/KVCacheStore.h"
#include "support/ovu.h"
#include "testutil/TestStore.h"
#include "watch/WatchTestSupport.h"

namespace {

using namespace kvcwatchtest;

class WatcherProcessesTest : public kvctest::TestStoreRoot,
                             public ::testing::WithParamInterface<Method> {
 protected:
  std::string pathOf(const std::string& subdomain) {
    KVCacheStore store;
    std::string fileName;
    EXPECT_EQ(store.getCacheDocFileName(subdomain.c_str(), fileName), 0u);
    return storePath(fileName);
  }
};

// A writer that holds the file's lock while the file is half written (and
// makes the folder report a write in that moment) must not be seen half
// way: the watcher's read waits on the lock and finds the finished text.
TEST_P(WatcherProcessesTest, SeesOnlyTheCommittedText) {
  ASSERT_EQ(commitValue("app", "color", "blue"), 0u);
  const std::string path = pathOf("app");
  const std::string blue = kvctest::readFile(path);
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  ASSERT_GT(blue.size(), 20u);

  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam()), 0u);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t writer = spawn([&] {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    const size_t half = blue.size() / 2;
    if (::pwrite(fd, blue.data(), half, 0) != static_cast<ssize_t>(half)) return 2;
    if (::ftruncate(fd, half) != 0) return 3;
    ::close(::open(path.c_str(), O_WRONLY));  // a write event while the text is torn
    if (::write(ready[1], "x", 1) != 1) return 4;
    ::usleep(2 * KVC_WATCH_POLL_INTERVAL_MS * 1000);
    if (::pwrite(fd, blue.data(), blue.size(), 0) != static_cast<ssize_t>(blue.size())) return 5;
    if (::ftruncate(fd, blue.size()) != 0 || ::fsync(fd) != 0) return 6;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return 0;
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  Changes got = gather(watcher.get());
  EXPECT_EQ(finish(writer), 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(describe(got), describe({{"app", KVC_WATCH_VALUES}}));
  EXPECT_EQ(readValue("app", "color"), "blue");
}

TEST_P(WatcherProcessesTest, ReportsNothingForASessionClosedWithoutCommit) {
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  ASSERT_EQ(commitValue("other", "size", "big"), 0u);
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam()), 0u);
  ASSERT_EQ(inChild([] {
              return static_cast<int>(inSession(
                  [](KVCacheSessionRef s) {
                    KVCacheStatus status = KVCacheSetValue(s, "app", "color", "blue");
                    if (!status) status = KVCacheSetFeatureStatus(s, "app", "f", 1);
                    if (!status) status = KVCacheDeleteSubDomain(s, "other");
                    return status;
                  },
                  false));
            }),
            0);
  // A committed change afterwards shows that the watcher was listening.
  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("marker", "k", "v")); }), 0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"marker", KVC_WATCH_VALUES}}));
  EXPECT_EQ(readValue("app", "color"), "red");
}

// Writers commit while the watcher does not look; then one read returns
// each changed subdomain exactly once.
TEST_P(WatcherProcessesTest, CoalescesABurstOfWriters) {
  constexpr int kWriters = 6, kCommits = 5;
  ASSERT_EQ(commitValue("shared", "seed", "0"), 0u);
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam()), 0u);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(spawn([w] {
      for (int c = 0; c < kCommits; ++c) {
        std::string key = "k" + std::to_string(w) + "-" + std::to_string(c);
        if (commitValue("w" + std::to_string(w), key, "v") != 0) return 1;
        if (commitValue("shared", key, "v") != 0) return 2;
      }
      return 0;
    }));
  }
  for (pid_t writer : writers) ASSERT_EQ(finish(writer), 0);

  Changes expected = {{"shared", KVC_WATCH_VALUES}};
  for (int w = 0; w < kWriters; ++w) expected["w" + std::to_string(w)] = KVC_WATCH_VALUES;
  int ready = 0;
  ASSERT_EQ(KVCacheWatcherWait(watcher.get(), 10000, &ready), 0u);
  ASSERT_EQ(ready, 1);
  EXPECT_EQ(describe(readOnce(watcher.get())), describe(expected));
  EXPECT_EQ(describe(gather(watcher.get(), 1000)), describe({}));
}

// Writers commit while the watcher reads as fast as it can: every subdomain
// that changed is reported, nothing else is.
TEST_P(WatcherProcessesTest, MissesNoWriterWhileReading) {
  constexpr int kWriters = 8;
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam()), 0u);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(spawn([w] {
      for (int c = 0; c < 3; ++c) {
        if (commitValue("w" + std::to_string(w), "k" + std::to_string(c), "v") != 0) return 1;
        if (commitValue("shared", "w" + std::to_string(w), std::to_string(c)) != 0) return 2;
      }
      return 0;
    }));
  }
  Changes got = gather(watcher.get(), 10000, 1000);
  for (pid_t writer : writers) ASSERT_EQ(finish(writer), 0);
  for (const auto& change : gather(watcher.get(), 1000)) got[change.first] |= change.second;

  Changes expected = {{"shared", KVC_WATCH_VALUES}};
  for (int w = 0; w < kWriters; ++w) expected["w" + std::to_string(w)] = KVC_WATCH_VALUES;
  EXPECT_EQ(describe(got), describe(expected));
}

TEST_P(WatcherProcessesTest, WaitsForTheStoreFolder) {
  const std::string orlyn = root() + "/Orlyn";
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam()), 0u);
  EXPECT_FALSE(kvctest::fileExists(orlyn)) << "the watcher must not make the folder";
  int ready = 1;
  ASSERT_EQ(KVCacheWatcherWait(watcher.get(), 0, &ready), 0u);
  EXPECT_EQ(ready, 0);

  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "red")); }), 0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
}

// A base that is missing, with the folder above it: each folder that comes
// brings the watch one step closer, until the commit that makes the store
// is reported.
TEST_P(WatcherProcessesTest, WaitsForAMissingBaseAndTheFolderAboveIt) {
  const std::string above = root() + "/above";
  const std::string base = above + "/base";
  ovu_set_common_files_dir(base.c_str());
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam()), 0u);
  EXPECT_FALSE(kvctest::fileExists(above)) << "the watcher must not make the folders";
  ASSERT_EQ(::mkdir(above.c_str(), 0755), 0);
  // The watcher takes in the new folder (its event is queued by now; a scan
  // of the polling method may or may not come) before the store is made.
  int ready = 1;
  ASSERT_EQ(KVCacheWatcherWait(watcher.get(), 0, &ready), 0u);
  EXPECT_EQ(ready, 0);
  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "red")); }), 0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
  ovu_set_common_files_dir(root().c_str());
}

TEST_P(WatcherProcessesTest, ReportsTheStoreFolderGoingAndComingBack) {
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  ASSERT_EQ(
      inSession([](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "other", "f", 1); }),
      0u);
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam()), 0u);

  // Another process removes the whole folder, journals and all.
  ASSERT_EQ(inChild([&] {
              const std::string folder = storeFolder();
              DIR* dir = ::opendir(folder.c_str());
              if (dir == nullptr) return 1;
              std::vector<std::string> names;
              while (struct dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
              ::closedir(dir);
              for (const std::string& name : names) {
                if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
              }
              return ::rmdir(folder.c_str()) == 0 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(describe(gather(watcher.get())),
            describe({{"app", KVC_WATCH_DELETED}, {"other", KVC_WATCH_FEATURES}}));

  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); }), 0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
}

// A store file that another process damages reads as no file: reported as
// deleted, and left exactly where it is (a watcher changes nothing).
TEST_P(WatcherProcessesTest, ReportsADamagedFileAsDeletedAndLeavesIt) {
  const std::string damages[] = {"<KVCInfo><node id=\"app\"><key id=\"color\">",
                                 std::string("<KVCInfo>\0</KVCInfo>", 20)};
  for (const std::string& damaged : damages) {
    ASSERT_EQ(commitValue("app", "color", "red"), 0u);
    const std::string path = pathOf("app");
    WatcherHandle watcher;
    ASSERT_EQ(watcher.create(GetParam()), 0u);
    ASSERT_EQ(inChild([&] {
                kvctest::writeFile(path, damaged);
                return 0;
              }),
              0);
    EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_DELETED}}));
    EXPECT_EQ(kvctest::readFile(path), damaged);
    ::unlink(path.c_str());
  }
}

// A file locked past the lock time out while the watcher is made has no
// known state: its first good read is the baseline, not a change.
TEST_P(WatcherProcessesTest, AFileLockedAtTheStartIsNoChangeOnceItCanBeRead) {
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  const std::string path = pathOf("app");
  int locked[2];
  ASSERT_EQ(::pipe(locked), 0);
  pid_t holder = spawn([&] {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    if (::write(locked[1], "x", 1) != 1) return 2;
    ::usleep(600 * 1000);
    return 0;  // the lock goes with the process
  });
  char byte = 0;
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);
  ::close(locked[0]);
  ::close(locked[1]);
  struct LockTimeout {  // restores the default bound whatever happens
    LockTimeout() { EXPECT_EQ(KVCacheSetLockTimeout(100), 0u); }
    ~LockTimeout() { KVCacheSetLockTimeout(KVCACHE_DEFAULT_LOCK_TIMEOUT_MS); }
  } bounded;
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam()), 0u);
  EXPECT_EQ(describe(gather(watcher.get(), 1500)), describe({}));
  EXPECT_EQ(finish(holder), 0);

  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); }), 0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
}

// A link in place of the store folder, planted while the watcher waits for
// the folder, counts as the store folder exactly where sessions follow it:
// in a folder that only its owner may write (a store moved to another
// disk), commits into its target are reported; in a folder that every user
// may write it is no store folder, commits into its target are not
// reported, and a real folder that replaces it is.
TEST_P(WatcherProcessesTest, FollowsALinkInPlaceOfTheStoreFolderWhereSessionsDo) {
  const struct {
    const char* label;
    mode_t makerMode;
    bool followed;
  } cases[] = {{"link in a folder of its owner's", 0755, true},
               {"link in a folder all may write", 01777, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string maker = root() + "/Orlyn";
    ASSERT_EQ(kvctest::runCommand("rm -rf '" + maker + "'", nullptr), 0);
    ASSERT_EQ(::mkdir(maker.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(maker.c_str(), c.makerMode), 0);
    kvctest::TempDir elsewhere;
    const std::string target = elsewhere.path() + "/Orlyn/KVCache";
    ASSERT_EQ(::mkdir((elsewhere.path() + "/Orlyn").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0777), 0);

    WatcherHandle watcher;
    ASSERT_EQ(watcher.create(GetParam()), 0u);
    ASSERT_EQ(::symlink(target.c_str(), storeFolder().c_str()), 0);
    ASSERT_EQ(inChild([&] {
                if (KVCacheSetStoreRoot(elsewhere.path().c_str()) != 0) return 1;
                return static_cast<int>(commitValue("app", "color", "red"));
              }),
              0);
    if (c.followed) {
      EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
      EXPECT_EQ(readValue("app", "color"), "red") << "sessions read through the link";
      ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); }), 0);
      EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
      EXPECT_TRUE(kvctest::fileExists(pathOf("app"))) << "the commit landed in the target";
      continue;
    }
    EXPECT_EQ(describe(gather(watcher.get(), 1000)), describe({}));
    ASSERT_EQ(::unlink(storeFolder().c_str()), 0);
    ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); }), 0);
    EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
  }
}

// A store file that cannot be read while the watcher is made (an entry at
// its name that is no plain file) has no known state; the first commit
// after it must still be reported, not taken for the starting point.
TEST_P(WatcherProcessesTest, AFileUnreadableAtTheStartMissesNoCommitAfterIt) {
  const struct {
    const char* label;
    std::function<int(const std::string&)> plant;
    std::function<int(const std::string&)> remove;
  } cases[] = {
      {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0666); },
       [](const std::string& path) { return ::unlink(path.c_str()); }},
      {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0755); },
       [](const std::string& path) { return ::rmdir(path.c_str()); }},
  };
  ASSERT_EQ(commitValue("other", "k", "v"), 0u);  // the store folder
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = pathOf("app");
    ASSERT_EQ(c.plant(path), 0);
    WatcherHandle watcher;
    ASSERT_EQ(watcher.create(GetParam()), 0u);
    ASSERT_EQ(c.remove(path), 0);
    ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "red")); }), 0);
    EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
    ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); }), 0);
    EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

TEST_P(WatcherProcessesTest, ReportsOnlyTheChosenSubdomains) {
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(GetParam(), {"app", "late"}), 0u);
  ASSERT_EQ(inChild([] {
              return static_cast<int>(inSession([](KVCacheSessionRef s) {
                KVCacheStatus status = KVCacheSetValue(s, "other", "size", "big");
                if (!status) status = KVCacheSetFeatureStatus(s, "other", "f", 1);
                if (!status) status = KVCacheSetFeatureStatus(s, "app", "f", 1);
                return status;
              }));
            }),
            0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_FEATURES}}));
  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("late", "k", "v")); }), 0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"late", KVC_WATCH_VALUES}}));
}

INSTANTIATE_TEST_SUITE_P(Methods, WatcherProcessesTest,
                         ::testing::Values(Method::Native, Method::Polling),
                         [](const ::testing::TestParamInfo<Method>& info) {
                           return std::string(methodName(info.param));
                         });

class WatcherDescriptorTest : public kvctest::TestStoreRoot {};

// The descriptor is quiet while nothing happens and readable after a
// commit, so an event loop needs no time out.
TEST_F(WatcherDescriptorTest, BecomesReadableOnACommit) {
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(Method::Native), 0u);
  int polling = 1;
  ASSERT_EQ(KVCacheWatcherIsPolling(watcher.get(), &polling), 0u);
  ASSERT_EQ(polling, 0);
  int fd = -1;
  ASSERT_EQ(KVCacheWatcherFd(watcher.get(), &fd), 0u);
  struct pollfd item = {fd, POLLIN, 0};
  EXPECT_EQ(::poll(&item, 1, 100), 0);

  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); }), 0);
  item.revents = 0;
  ASSERT_EQ(::poll(&item, 1, 10000), 1);
  EXPECT_EQ(describe(readOnce(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
  EXPECT_EQ(readValue("app", "color"), "blue");
}

TEST_F(WatcherDescriptorTest, PollingIsUsedWhenAskedFor) {
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(Method::Polling), 0u);
  int polling = 0;
  ASSERT_EQ(KVCacheWatcherIsPolling(watcher.get(), &polling), 0u);
  EXPECT_EQ(polling, 1);
  int fd = -1;
  ASSERT_EQ(KVCacheWatcherFd(watcher.get(), &fd), 0u);
  struct pollfd item = {fd, POLLIN, 0};
  EXPECT_EQ(::poll(&item, 1, 10 * KVC_WATCH_POLL_INTERVAL_MS), 1) << "the scan timer ticks";
}

}  // namespace
