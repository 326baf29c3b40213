// The fall back to polling when events cannot be had: at creation, and
// later, when the folder must be watched afresh.  Either way the watcher
// keeps its descriptor and keeps reporting.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KVCacheWatch.h"
#include "platform/PlatformWatch.h"
#include "testutil/TestStore.h"
#include "watch/WatchTestSupport.h"

namespace {

using namespace kvcwatchtest;

class WatcherFallbackTest : public kvctest::TestStoreRoot {
 protected:
  // The refusal is set through a free function and outlasts the fixture, so it is lifted here,
  // where it also happens after a failed ASSERT. Left on, it would push later tests in this
  // process into polling.
  void TearDown() override {
    kvc_platform::setEventWatchRefused(false);
    kvctest::TestStoreRoot::TearDown();
  }
  int pollingOf(KVCacheWatcherRef watcher) {
    // -1 is neither answer, so a failed call cannot pass for "events" or "polling".
    int polling = -1;
    EXPECT_EQ(KVCacheWatcherIsPolling(watcher, &polling), 0u);
    return polling;
  }
};

TEST_F(WatcherFallbackTest, PollsWhenEventsCannotBeHadAtCreation) {
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  // Must come before create(). Events are still asked for below, and creation succeeds all the
  // same: a refusal changes the method, not the status.
  kvc_platform::setEventWatchRefused(true);
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(Method::Native), 0u);
  EXPECT_EQ(pollingOf(watcher.get()), 1);
  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); }), 0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
}

TEST_F(WatcherFallbackTest, PollsWhenTheFolderCannotBeWatchedAfresh) {
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(Method::Native), 0u);
  // Shows that events are in use at first, so the 1 found later is a real switch.
  ASSERT_EQ(pollingOf(watcher.get()), 0);
  int fd = -1;
  ASSERT_EQ(KVCacheWatcherFd(watcher.get(), &fd), 0u);

  // Set only after creation, so it is the replacement watch that gets refused.
  kvc_platform::setEventWatchRefused(true);
  // The folder goes: the watch must follow it with a new watch.
  ASSERT_EQ(inChild([&] {
              const std::string folder = storeFolder();
              DIR* dir = ::opendir(folder.c_str());
              if (dir == nullptr) return 1;
              // The names are collected before anything is unlinked, because POSIX leaves open
              // what readdir returns for entries removed during the scan.
              std::vector<std::string> names;
              while (struct dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
              ::closedir(dir);
              for (const std::string& name : names) ::unlink((folder + "/" + name).c_str());
              // rmdir works only on an empty folder, so it also covers the unlink results ignored
              // above. Exit codes 1 and 2 tell a failed open from a failed removal.
              return ::rmdir(folder.c_str()) == 0 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_DELETED}}));
  EXPECT_EQ(pollingOf(watcher.get()), 1);
  int sameFd = -1;
  ASSERT_EQ(KVCacheWatcherFd(watcher.get(), &sameFd), 0u);
  // The caller's descriptor stays valid across the switch, so nothing has to be registered again.
  EXPECT_EQ(sameFd, fd);

  // This commit has to make the folder again, and "app", last reported as deleted, comes back as a
  // values change.
  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); }), 0);
  EXPECT_EQ(describe(gather(watcher.get())), describe({{"app", KVC_WATCH_VALUES}}));
}

}  // namespace
