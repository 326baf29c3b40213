/*
 * Runs test steps in child processes, either stripped of root or keeping it, and lays out the
 * folders both work in. SetUp makes the working folder, so it has to succeed before unprivileged
 * steps run there.
 */
#include "reliability/Attacker.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reliability/ReliabilitySupport.h"
#include "store/KVCacheStore.h"

namespace kvcrel {

int runAsAttacker(const std::string& workFolder, const std::function<int()>& steps,
                  unsigned alarmSeconds) {
  return reap(spawn(
      [&] {
        // Groups and gid go first, since they can no longer be changed once the uid is dropped.
        // The setuid(0) has to fail; if it works, root was not given up and the steps are not run.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kAttackerGid) != 0 ||
            ::setuid(kAttackerUid) != 0 || ::setuid(0) == 0 || ::chdir(workFolder.c_str()) != 0)
          return kCouldNotDropRoot;
        ::umask(022);
        return steps();
      },
      alarmSeconds));
}

int runAsVictim(const std::function<int()>& steps, unsigned alarmSeconds) {
  return reap(spawn(steps, alarmSeconds));
}

void AttackTest::SetUp() {
  TestStoreRoot::SetUp();
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the attacker runs as uid " << kAttackerUid
                 << " in a child that gives up root, against root's sessions";
  }
  ASSERT_EQ(0, ::chmod(root().c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((root() + "/Orlyn").c_str(), 0755));
  ASSERT_EQ(0, ::chmod((root() + "/Orlyn").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(storeFolder().c_str(), 0777));
  // The umask cuts the mode given to mkdir, for example 0777 to 0755 under 022, so chmod sets it
  // exactly.
  ASSERT_EQ(0, ::chmod(storeFolder().c_str(), 0777));
  m_attackerFolder = root() + "/attacker";
  ASSERT_EQ(0, ::mkdir(m_attackerFolder.c_str(), 0700));
  ASSERT_EQ(0, ::chown(m_attackerFolder.c_str(), kAttackerUid, kAttackerGid));
}

void AttackTest::TearDown() { TestStoreRoot::TearDown(); }

std::string AttackTest::storeFileOf(const char* subdomain) const {
  KVCacheStore store;
  std::string name;
  EXPECT_EQ(KVC_STATUS_OK, store.getCacheDocFileName(subdomain, name));
  return storePath(name);
}

}  // namespace kvcrel
