// kvcache::Watcher, the C++ layer: changes as values, errors as exceptions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "KVCacheWatch.hpp"
#include "testutil/TestStore.h"
#include "watch/WatchTestSupport.h"

namespace {

using namespace kvcwatchtest;
using namespace std::chrono_literals;

class WatcherCppTest : public kvctest::TestStoreRoot {};

TEST_F(WatcherCppTest, ReadsChangesOfTheChosenSubdomains) {
  ASSERT_EQ(commitValue("app", "color", "red"), 0u);
  kvcache::Watcher watcher({"app"});
  // No method was named, so events are expected here.
  EXPECT_FALSE(watcher.polling());
  ASSERT_EQ(inChild([] {
              // One session changes a subdomain outside the filter and one inside it. Just the
              // feature of "app" may come through, hence the size of 1 below.
              return static_cast<int>(inSession([](KVCacheSessionRef s) {
                KVCacheStatus status = KVCacheSetValue(s, "other", "k", "v");
                return status ? status : KVCacheSetFeatureStatus(s, "app", "dark", 1);
              }));
            }),
            0);
  ASSERT_TRUE(watcher.wait(10s));
  std::vector<kvcache::Change> changes = watcher.readChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].subdomain, "app");
  EXPECT_TRUE(changes[0].features());
  EXPECT_FALSE(changes[0].values() || changes[0].records() || changes[0].deleted());
  // Reading uses the changes up: a second read is empty and a wait of 0 ms finds nothing.
  EXPECT_TRUE(watcher.readChanges().empty());
  EXPECT_FALSE(watcher.wait(0ms));
}

TEST_F(WatcherCppTest, MovesAndClosesItsHandle) {
  // An empty id list sets no filter, which is why the later commit to "app" is reported.
  kvcache::Watcher first({}, kvcache::Watcher::Method::Polling);
  const int fd = first.fd();
  kvcache::Watcher second(std::move(first));
  // The descriptor number survives the move, so an event loop that already holds it can go on
  // using it.
  EXPECT_EQ(second.fd(), fd);
  EXPECT_TRUE(second.polling());
  try {
    // The moved-from object is used on purpose. A try block, unlike EXPECT_THROW, lets the status
    // inside the exception be checked too.
    first.fd();
    ADD_FAILURE() << "a moved-from watcher has no handle";
  } catch (const kvcache::Error& e) {
    EXPECT_EQ(e.status(), KVC_STATUS_INVALID_ARGUMENT);
  }
  ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("app", "k", "v")); }), 0);
  ASSERT_TRUE(second.wait(10s));
  ASSERT_EQ(second.readChanges().size(), 1u);
  second.close();
  // After close() a wait throws; it does not return false as a time out would.
  EXPECT_THROW(second.wait(0ms), kvcache::Error);
}

TEST_F(WatcherCppTest, RefusesIdsTheStoreCannotHold) {
  // The length 3 is needed: without it the string would end at the zero byte and become "a", which
  // does not test an id with a zero inside.
  for (const std::string& id :
       {std::string(""), std::string("__kvc_features__"), std::string("a\0b", 3)}) {
    try {
      kvcache::Watcher watcher({"app", id});
      ADD_FAILURE() << "accepted " << id;
    } catch (const kvcache::Error& e) {
      EXPECT_EQ(e.status(), KVC_STATUS_INVALID_ARGUMENT) << e.what();
    }
  }
}

}  // namespace
