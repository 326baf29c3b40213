// The C functions of the watcher: argument checks, the handle check, option
// bits, and the plain C client of the header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "KVCacheWatch.h"
#include "testutil/TestStore.h"
#include "watch/WatchTestSupport.h"

// C linkage lets this name bind to a definition in C. `change` is a bare function pointer, so a
// caller can pass a plain function or a lambda without captures, and whatever the callback must
// hand back has to live in static storage.
extern "C" KVCacheStatus kvc_c_watch_once(const char* subdomain, int32_t timeoutMs,
                                          void (*change)(void), uint32_t* what);

namespace {

using namespace kvcwatchtest;

class WatcherArgumentsTest : public kvctest::TestStoreRoot {};

TEST_F(WatcherArgumentsTest, CreateRefusesBadArguments) {
  struct Case {
    const char* name;
    std::vector<const char*> ids;  // null-terminated when used
    uint32_t options;
    KVCacheStatus expected;
  };
  // Each refused row has one thing wrong. In "empty id" the list starts with the good "app", so a
  // check of the first id alone would let it through. A list holding just the terminator is valid,
  // and so is the polling bit.
  const Case cases[] = {
      {"empty id", {"app", "", nullptr}, 0, KVC_STATUS_INVALID_ARGUMENT},
      {"meta node", {"__KVCMeta__", nullptr}, 0, KVC_STATUS_INVALID_ARGUMENT},
      {"signature node", {"__kvcps__", nullptr}, 0, KVC_STATUS_INVALID_ARGUMENT},
      {"features document", {"__kvc_features__", nullptr}, 0, KVC_STATUS_INVALID_ARGUMENT},
      {"unknown option", {"app", nullptr}, 0x80, KVC_STATUS_INVALID_ARGUMENT},
      {"good ids", {"app", "other", nullptr}, 0, KVC_STATUS_OK},
      {"empty list", {nullptr}, KVC_WATCH_OPTION_POLL, KVC_STATUS_OK},
  };
  for (const Case& c : cases) {
    // The handle starts as its own address, which is not null. The null check for a refused row
    // therefore proves that the failing call itself cleared the handle.
    KVCacheWatcherRef watcher = reinterpret_cast<KVCacheWatcherRef>(&watcher);
    EXPECT_EQ(KVCacheWatcherCreate(c.ids.data(), c.options, &watcher), c.expected) << c.name;
    if (c.expected == KVC_STATUS_OK) {
      EXPECT_NE(watcher, nullptr) << c.name;
      EXPECT_EQ(KVCacheWatcherClose(watcher), 0u) << c.name;
    } else {
      EXPECT_EQ(watcher, nullptr) << c.name;
    }
  }
  EXPECT_EQ(KVCacheWatcherCreate(nullptr, 0, nullptr), KVC_STATUS_NULL_ARGUMENT);
}

TEST_F(WatcherArgumentsTest, EveryFunctionChecksTheHandle) {
  alignas(16) unsigned char notAWatcher[512] = {};  // zeros: no self-reference
  for (KVCacheWatcherRef bad : {static_cast<KVCacheWatcherRef>(nullptr),
                                reinterpret_cast<KVCacheWatcherRef>(notAWatcher)}) {
    // 7 is a marker: the calls that are handed `&value` must refuse the handle before they write,
    // and the last check in the loop finds any that did not.
    int value = 7;
    KVCWatchChange* changes = nullptr;
    size_t count = 0;
    EXPECT_EQ(KVCacheWatcherFd(bad, &value), KVC_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(KVCacheWatcherWait(bad, 0, &value), KVC_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(KVCacheWatcherReadChanges(bad, &changes, &count), KVC_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(KVCacheWatcherIsPolling(bad, &value), KVC_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(KVCacheWatcherClose(bad), KVC_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(value, 7);
  }
}

TEST_F(WatcherArgumentsTest, NullOutPointersGiveFive) {
  // A live watcher gets past the handle check, so the null out pointer is the one thing left to
  // refuse in each call.
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(Method::Native), 0u);
  KVCWatchChange* changes = nullptr;
  size_t count = 0;
  EXPECT_EQ(KVCacheWatcherFd(watcher.get(), nullptr), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(KVCacheWatcherWait(watcher.get(), 0, nullptr), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(KVCacheWatcherReadChanges(watcher.get(), nullptr, &count), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(KVCacheWatcherReadChanges(watcher.get(), &changes, nullptr), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(KVCacheWatcherIsPolling(watcher.get(), nullptr), KVC_STATUS_NULL_ARGUMENT);
  // A null array is accepted even with a count of 3, and no watcher is needed to free one.
  EXPECT_EQ(KVCacheWatcherFreeChanges(nullptr, 3), 0u);
}

TEST_F(WatcherArgumentsTest, NothingToReadGivesAnEmptyArray) {
  // Committed before the watcher exists, so this value belongs to its starting state and is no
  // change.
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(Method::Native), 0u);
  // Both out values start wrong, a non-null pointer and 5, so the read has to overwrite them even
  // when it has nothing to give.
  KVCWatchChange* changes = reinterpret_cast<KVCWatchChange*>(&changes);
  size_t count = 5;
  ASSERT_EQ(KVCacheWatcherReadChanges(watcher.get(), &changes, &count), 0u);
  EXPECT_EQ(changes, nullptr);
  EXPECT_EQ(count, 0u);
  int ready = 1;
  // A wait that runs out is a success: the status is 0, and `ready` going from 1 to 0 is what
  // tells the caller.
  EXPECT_EQ(KVCacheWatcherWait(watcher.get(), 50, &ready), 0u);
  EXPECT_EQ(ready, 0);
}

TEST_F(WatcherArgumentsTest, PlainCClientSeesACommit) {
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  static int writerStatus;
  // A static is initialised just once, so it is set again here. When tests are repeated in one
  // process, an old 0 would otherwise pass even if the callback never ran.
  writerStatus = -1;
  uint32_t what = 0;
  EXPECT_EQ(kvc_c_watch_once(
                "app", 10000,
                [] {
                  writerStatus =
                      inChild([] { return static_cast<int>(commitValue("app", "color", "blue")); });
                },
                &what),
            0u);
  EXPECT_EQ(writerStatus, 0);
  EXPECT_EQ(what, static_cast<uint32_t>(KVC_WATCH_VALUES));
}

}  // namespace
