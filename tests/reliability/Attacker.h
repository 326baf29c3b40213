// An unprivileged local user attacking the shared store, for tests that run
// as root: the attacker's steps run in a forked child that gives up root for
// good, and the victim's (root's) steps in another child, so that a crash of
// either shows as an exit status instead of ending the test program.
//
// Everything stays inside the test's own folders: the fixture's store root
// (a fresh temporary folder installed as the machine-wide folder for the
// whole process, inherited by the children) and the attacker's private
// working folder inside it.  The attacker's steps start in that folder and
// are given absolute paths below the store root only.
#ifndef KVCACHE_TESTS_RELIABILITY_ATTACKER_H
#define KVCACHE_TESTS_RELIABILITY_ATTACKER_H

#include <sys/types.h>

#include <functional>
#include <string>

#include "testutil/TestStore.h"

namespace kvcrel {

// The attacker: nobody.
constexpr uid_t kAttackerUid = 65534;
constexpr gid_t kAttackerGid = 65534;
// Exit status of an attacker child that could not give up root.
constexpr int kCouldNotDropRoot = 100;

// Runs steps in a child that drops every group, then its gid and uid to the
// attacker's, with umask 022, in workFolder, ended by SIGALRM after
// alarmSeconds.  Returns the child's exit status (steps' result), 128 +
// signal when it was killed, or kCouldNotDropRoot.
int runAsAttacker(const std::string& workFolder, const std::function<int()>& steps,
                  unsigned alarmSeconds = 60);

// Runs steps in a child that keeps this process's identity (root).  Returns
// as runAsAttacker does.
int runAsVictim(const std::function<int()>& steps, unsigned alarmSeconds = 120);

// A store root that an unprivileged attacker can reach: the root 0755 (root's),
// "Orlyn" 0755 (root's) and the store folder 0777, as the library makes them,
// plus the attacker's private folder, owned by the attacker.  Tests skip,
// with a note saying why, unless the suite runs as root.
class AttackTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override;
  void TearDown() override;

  // <root>/attacker, 0700, the attacker's own.
  const std::string& attackerFolder() const { return m_attackerFolder; }
  // The store file of subdomain.
  std::string storeFileOf(const char* subdomain) const;
  int attack(const std::function<int()>& steps) { return runAsAttacker(m_attackerFolder, steps); }

 private:
  std::string m_attackerFolder;
};

}  // namespace kvcrel

#endif  // KVCACHE_TESTS_RELIABILITY_ATTACKER_H
