// The bound of lock waits is one deadline per call: a call that meets many
// files another process holds locked waits for the first and gives up on the
// others without waiting, naming each; the next call has a bound of its
// own, unless the session shares one deadline across its calls (the tool's
// whole command).  Judged by the lock attempts the calls make on each file
// (counted by the FailingFileSystem layer) and by the lines they log, never
// by the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/KVCacheCommandDeadline.h"
#include "platform/FailingFileSystem.h"
#include "session/SessionTestSupport.h"

using kvcsession::documentText;
using kvcsession::fileNameOf;
using kvcsession::Session;
using kvcsession::Signal;
using kvcsession::writeStoreDocument;

namespace {

const char* const kSubdomains[] = {"held-a", "held-b", "held-c", "held-d"};
constexpr uint32_t kBoundMs = 150;

class SessionLockDeadlineTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override {
    TestStoreRoot::SetUp();
    ::alarm(60);  // a hang fails the test instead of the run
    for (const char* subdomain : kSubdomains)
      writeStoreDocument(
          storeFolder(), subdomain,
          documentText(std::string("<node id=\"") + subdomain + "\"><key id=\"k\">v</key></node>"));
    ASSERT_EQ(KVCacheSetLockTimeout(kBoundMs), KVC_STATUS_OK);
  }
  void TearDown() override {
    release();
    KVCacheSetLockTimeout(KVCACHE_DEFAULT_LOCK_TIMEOUT_MS);
    ::alarm(0);
    TestStoreRoot::TearDown();
  }

  // Another process takes LOCK_EX on every store file and keeps it until
  // release().
  void holdEveryFile() {
    m_holder = ::fork();
    ASSERT_GE(m_holder, 0);
    if (m_holder == 0) {
      std::vector<int> fds;
      for (const char* subdomain : kSubdomains) {
        int fd = ::open(storePath(fileNameOf(subdomain)).c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
        fds.push_back(fd);
      }
      m_locked.post();
      m_release.wait();
      ::_exit(0);
    }
    ASSERT_TRUE(m_locked.wait());
  }
  void release() {
    if (m_holder <= 0) return;
    m_release.post();
    int status = 0;
    ::waitpid(m_holder, &status, 0);
    m_holder = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Lock attempts per store file of the given subdomains.
  std::map<std::string, int> lockAttempts(const kvc_platform::FailingFileSystem& layer) {
    std::map<std::string, int> attempts;
    for (const char* subdomain : kSubdomains) attempts[fileNameOf(subdomain)] = 0;
    for (const kvc_platform::FsCallRecord& call : layer.calls()) {
      // A lock call's subject is the file's name and the kind of lock.
      const std::string name = call.subject.substr(0, call.subject.find(" ("));
      if (call.kind == kvc_platform::FsCall::Lock && attempts.count(name) != 0) ++attempts[name];
    }
    return attempts;
  }
  static int filesWaitedFor(const std::map<std::string, int>& attempts) {
    int waited = 0;
    for (const auto& entry : attempts) waited += entry.second > 1 ? 1 : 0;
    return waited;
  }
  bool namedAsHeld(const char* subdomain) {
    return kvctest::loggedContaining(
        "for the lock on the file:" + storePath(fileNameOf(subdomain)) +
        ": another process holds its lock.");
  }

 private:
  pid_t m_holder = -1;
  Signal m_locked, m_release;
};

TEST_F(SessionLockDeadlineTest, OneCallWaitsOnceForAllTheFilesItFindsLocked) {
  // The committing session changes every subdomain before the files are held.
  Session committer;
  for (const char* subdomain : kSubdomains)
    ASSERT_EQ(KVCacheSetValue(committer, subdomain, "new", "1"), KVC_STATUS_OK);
  Session lister;
  holdEveryFile();
  struct Case {
    const char* name;
    KVCacheStatus expected;
    std::function<KVCacheStatus()> call;
  };
  const Case cases[] = {
      {"listing", KVC_STATUS_OK,
       [&] {
         char** list = nullptr;
         KVCacheStatus status = KVCacheGetAllSubDomains(lister, &list);
         // The held files are left out of the list.
         if (status == KVC_STATUS_OK) {
           EXPECT_EQ(kvcsession::takeList(lister, list), std::vector<std::string>());
         }
         return status;
       }},
      {"commit", KVC_STATUS_COMMIT_FAILED, [&] { return KVCacheCommitSession(committer); }},
  };
  for (const Case& c : cases) {
    kvctest::clearLog();
    kvc_platform::FailingFileSystem layer;
    kvc_platform::ScopedFileSystem installed(layer);
    EXPECT_EQ(c.call(), c.expected) << c.name;
    const auto attempts = lockAttempts(layer);
    EXPECT_LE(filesWaitedFor(attempts), 1) << c.name << ": each held file had its own bound";
    for (const auto& entry : attempts) EXPECT_GE(entry.second, 1) << c.name << ": " << entry.first;
    for (const char* subdomain : kSubdomains)
      EXPECT_TRUE(namedAsHeld(subdomain)) << c.name << ": " << subdomain << " not named";
  }
}

TEST_F(SessionLockDeadlineTest, EachCallHasItsOwnBoundUnlessTheSessionSharesOne) {
  holdEveryFile();
  for (bool shared : {false, true}) {
    Session session;
    if (shared) {
      ASSERT_EQ(kvc_api::shareLockDeadlineAcrossCalls(session), KVC_STATUS_OK);
    }
    kvc_platform::FailingFileSystem layer;
    kvc_platform::ScopedFileSystem installed(layer);
    const char* value = nullptr;
    for (const char* subdomain : {kSubdomains[0], kSubdomains[1]})
      EXPECT_EQ(KVCacheGetValue(session, subdomain, "k", &value), KVC_STATUS_OPEN_OR_LOCK_FAILED)
          << subdomain;
    const auto attempts = lockAttempts(layer);
    EXPECT_GT(attempts.at(fileNameOf(kSubdomains[0])), 1) << "the first call did not wait";
    if (shared)
      EXPECT_EQ(attempts.at(fileNameOf(kSubdomains[1])), 1) << "the second call waited again";
    else
      EXPECT_GT(attempts.at(fileNameOf(kSubdomains[1])), 1) << "the second call had no bound";
  }
  release();
  // Once the files are free the session reads them as ever.
  Session session;
  const char* value = nullptr;
  EXPECT_EQ(KVCacheGetValue(session, kSubdomains[2], "k", &value), KVC_STATUS_OK);
}

}  // namespace
