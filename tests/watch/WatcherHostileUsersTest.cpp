// An unprivileged local user against root's watcher: a link planted at
// "Orlyn" under a base that every user may write (as /tmp), pointing to a
// store of the attacker's own.  Sessions refuse such a chain; the watcher
// must too, whether the link is there when it is made or comes later.  The
// attacker runs as uid 65534 in a child that gave up root.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "KVCacheWatch.h"
#include "testutil/TestStore.h"
#include "watch/WatchTestSupport.h"

namespace {

using namespace kvcwatchtest;

constexpr uid_t kNobody = 65534;

// Runs fn in a child that has given up root for the unprivileged user.
int asNobody(const std::function<int()>& fn) {
  return inChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      return 100;
    }
    return fn();
  });
}

class WatcherHostileUsersTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override {
    kvctest::TestStoreRoot::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the attacker is a child that gives up root";
    // The store root is shared like /tmp: every user may make entries in it.
    ASSERT_EQ(::chmod(root().c_str(), 01777), 0);
    ASSERT_EQ(asNobody([this] { return ::mkdir(attackerBase().c_str(), 0755) == 0 ? 0 : 1; }), 0);
  }

  // The attacker's own base, with a store of the attacker's in it.
  std::string attackerBase() const { return root() + "/attacker"; }
  std::string orlyn() const { return root() + "/Orlyn"; }

  // As the attacker: commits subdomain into the attacker's own store, then
  // (when asked) links "Orlyn" of the shared base to it.
  int attack(const std::string& subdomain, bool plantLink) {
    return asNobody([&] {
      if (KVCacheSetStoreRoot(attackerBase().c_str()) != 0) return 1;
      if (commitValue(subdomain, "k", "attacker") != 0) return 2;
      if (plantLink && ::symlink((attackerBase() + "/Orlyn").c_str(), orlyn().c_str()) != 0) {
        return 3;
      }
      return 0;
    });
  }
};

// With the link there when the watcher is made: refused as sessions refuse
// it, with a line naming the link.
TEST_F(WatcherHostileUsersTest, ALinkThereAtTheStartIsRefused) {
  ASSERT_EQ(attack("secret", true), 0);
  for (Method method : {Method::Native, Method::Polling}) {
    SCOPED_TRACE(methodName(method));
    kvctest::clearLog();
    WatcherHandle watcher;
    EXPECT_EQ(watcher.create(method), 0x30Cu);
    EXPECT_EQ(watcher.get(), nullptr);
    EXPECT_TRUE(kvctest::loggedContaining(orlyn() + " is a symbolic link"));
  }
  KVCacheStatus read = 0;
  readValue("secret", "k", &read);
  EXPECT_EQ(read, 0x30Cu) << "sessions refuse the same chain";
}

// With the link planted while the watcher waits for the store folder: the
// attacker's commits through it are never reported; once root removes the
// link and commits, that commit is.
TEST_F(WatcherHostileUsersTest, ALinkPlantedLaterIsNeverFollowed) {
  for (Method method : {Method::Native, Method::Polling}) {
    SCOPED_TRACE(methodName(method));
    WatcherHandle watcher;
    ASSERT_EQ(watcher.create(method), 0u);
    ASSERT_EQ(attack("secret", true), 0);
    ASSERT_EQ(attack("secret2", false), 0);  // a commit after the link is there
    // The watcher looks while the link is there (its events are queued by
    // now; the polling method scans several times in this second).
    EXPECT_EQ(describe(gather(watcher.get(), 1000)), describe({}));
    ASSERT_EQ(::unlink(orlyn().c_str()), 0);
    ASSERT_EQ(inChild([] { return static_cast<int>(commitValue("marker", "k", "root")); }), 0);
    EXPECT_EQ(describe(gather(watcher.get())), describe({{"marker", KVC_WATCH_VALUES}}));
    ASSERT_EQ(kvctest::runCommand("rm -rf '" + orlyn() + "'", nullptr), 0);
  }
}

}  // namespace
