// Sessions in several processes meeting in one store file: merges of
// different keys, the later commit winning a shared key, many concurrent
// committers, a commit waiting for another process's lock, and the
// session's snapshot.  Real processes (fork), real files and real flock
// locks; every wait is bounded by alarm() so a fault cannot hang the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "session/SessionTestSupport.h"

using kvcsession::documentText;
using kvcsession::fileNameOf;
using kvcsession::freshKeys;
using kvcsession::freshValue;
using kvcsession::Session;
using kvcsession::Signal;
using kvcsession::writeStoreDocument;

namespace {

constexpr unsigned kChildSeconds = 60;

// Runs fn in a child process that exits with fn's result.
pid_t spawn(const std::function<int()>& fn) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(kChildSeconds);
    ::_exit(fn());
  }
  EXPECT_GT(pid, 0);
  return pid;
}

// The child's exit status, or -1 when it did not exit normally.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True once the kernel lists a process blocked on a flock of the file at
// path (Linux reports waiters in /proc/locks as "-> FLOCK ... dev:inode");
// false as soon as pid has exited without such a waiter having been seen.
// Judged by these two events only, never by how long the wait took.
bool flockWaiterAppears(const std::string& path, pid_t pid) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return false;
  const std::string inode = ":" + std::to_string(file.st_ino) + " ";
  for (;;) {
    std::string locks = kvctest::readFile("/proc/locks");
    for (size_t at = locks.find("-> FLOCK"); at != std::string::npos;
         at = locks.find("-> FLOCK", at + 1)) {
      std::string line = locks.substr(at, locks.find('\n', at) - at);
      if (line.find(inode) != std::string::npos) return true;
    }
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return false;
    ::sched_yield();
  }
}

class SessionProcessesTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override {
    TestStoreRoot::SetUp();
    ::alarm(120);  // the whole test, children included, ends well before
  }
  void TearDown() override {
    ::alarm(0);
    TestStoreRoot::TearDown();
  }
  void seed(const char* subdomain, const std::string& keys) {
    writeStoreDocument(
        storeFolder(), subdomain,
        documentText(std::string("<node id=\"") + subdomain + "\">" + keys + "</node>"));
  }
};

// Both sessions load the subdomain before either commits.
TEST_F(SessionProcessesTest, ConcurrentSessionsMergeTheirKeys) {
  struct Case {
    const char* name;
    const char* parentKey;
    const char* childKey;
    bool parentFirst;
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {"child-first", "a", "b", false, {{"base", "0"}, {"a", "parent"}, {"b", "child"}}},
      {"parent-first", "a", "b", true, {{"base", "0"}, {"a", "parent"}, {"b", "child"}}},
      // The same key: the later commit wins.
      {"same-child-last", "k", "k", true, {{"base", "0"}, {"k", "child"}}},
      {"same-parent-last", "k", "k", false, {{"base", "0"}, {"k", "parent"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.name, "<key id=\"base\">0</key>");
    Session parent;
    const char* value = nullptr;
    ASSERT_EQ(KVCacheGetValue(parent, c.name, "base", &value), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheSetValue(parent, c.name, c.parentKey, "parent"), KVC_STATUS_OK);

    Signal ready, go;
    pid_t child = spawn([&]() {
      Session session;
      const char* v = nullptr;
      if (KVCacheGetValue(session, c.name, "base", &v) != KVC_STATUS_OK) return 10;
      if (KVCacheSetValue(session, c.name, c.childKey, "child") != KVC_STATUS_OK) return 11;
      ready.post();
      if (!go.wait()) return 12;
      return session.close(true) == KVC_STATUS_OK ? 0 : 13;
    });
    ASSERT_TRUE(ready.wait());
    if (c.parentFirst) {
      ASSERT_EQ(KVCacheCommitSession(parent), KVC_STATUS_OK);
    }
    go.post();
    ASSERT_EQ(reap(child), 0);
    if (!c.parentFirst) {
      ASSERT_EQ(KVCacheCommitSession(parent), KVC_STATUS_OK);
    }

    std::vector<std::string> keys;
    for (const auto& kv : c.expected) {
      keys.push_back(kv.first);
      EXPECT_EQ(freshValue(c.name, kv.first).second, kv.second) << kv.first;
    }
    std::vector<std::string> listed = freshKeys(c.name);
    std::sort(listed.begin(), listed.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(listed, keys);
  }
}

// Eight processes start together on a subdomain that has no file yet; each
// commits fifty keys one commit at a time.
TEST_F(SessionProcessesTest, ManyCommittersLoseNoKey) {
  constexpr int kProcesses = 8;
  constexpr int kKeys = 50;
  Signal start;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(spawn([&start, p]() {
      if (!start.wait()) return 20;
      for (int k = 0; k < kKeys; ++k) {
        char key[32], value[32];
        std::snprintf(key, sizeof key, "p%d-k%02d", p, k);
        std::snprintf(value, sizeof value, "v%d.%d", p, k);
        Session session;
        if (KVCacheSetValue(session, "shared", key, value) != KVC_STATUS_OK) return 21;
        if (session.close(true) != KVC_STATUS_OK) return 22;
      }
      return 0;
    }));
  }
  for (int p = 0; p < kProcesses; ++p) start.post();
  for (pid_t child : children) EXPECT_EQ(reap(child), 0);

  Session session;
  char** list = nullptr;
  ASSERT_EQ(KVCacheGetAllKeysFromSubDomain(session, "shared", &list), KVC_STATUS_OK);
  std::vector<std::string> keys = kvcsession::takeList(session, list);
  EXPECT_EQ(keys.size(), size_t(kProcesses * kKeys));
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      char key[32], expected[32];
      std::snprintf(key, sizeof key, "p%d-k%02d", p, k);
      std::snprintf(expected, sizeof expected, "v%d.%d", p, k);
      const char* value = nullptr;
      ASSERT_EQ(KVCacheGetValue(session, "shared", key, &value), KVC_STATUS_OK) << key;
      EXPECT_STREQ(value, expected);
    }
  }
}

// Another process holds the file's exclusive lock and rewrites the file; a
// commit started meanwhile waits, then merges into the new content.
TEST_F(SessionProcessesTest, ACommitWaitsForTheLockHolderAndMergesIntoItsWrite) {
  seed("locked", "<key id=\"base\">1</key>");
  const std::string path = storePath(fileNameOf("locked"));
  std::string theirs =
      documentText("<node id=\"locked\"><key id=\"base\">1</key><key id=\"theirs\">L</key></node>");
  KVCacheStore sealer;
  ASSERT_EQ(sealer.initialize(), KVC_STATUS_OK);
  ASSERT_EQ(sealer.embedSignature(theirs), KVC_STATUS_OK);

  // The committer reads and changes the subdomain in its own session before
  // the holder takes the lock, and commits while the holder has it.
  Signal locked, release, started, go;
  pid_t committer = spawn([&]() {
    Session session;
    const char* value = nullptr;
    if (KVCacheGetValue(session, "locked", "base", &value) != KVC_STATUS_OK) return 41;
    if (KVCacheSetValue(session, "locked", "mine", "P") != KVC_STATUS_OK) return 42;
    started.post();
    if (!go.wait()) return 43;
    // An unbounded wait blocks in the kernel, where the test sees the waiter
    // (a bounded wait polls).
    KVCacheSetLockTimeout(0);
    return KVCacheCommitSession(session) == KVC_STATUS_OK ? 0 : 40;
  });
  ASSERT_TRUE(started.wait());
  pid_t holder = spawn([&]() {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 30;
    locked.post();
    if (!release.wait()) return 31;
    if (::ftruncate(fd, 0) != 0) return 32;
    if (::pwrite(fd, theirs.data(), theirs.size(), 0) != ssize_t(theirs.size())) return 33;
    ::fsync(fd);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  go.post();
  EXPECT_TRUE(flockWaiterAppears(path, committer)) << "the commit did not wait for the lock";
  release.post();
  EXPECT_EQ(reap(holder), 0);
  EXPECT_EQ(reap(committer), 0);

  EXPECT_EQ(freshValue("locked", "base").second, "1");
  EXPECT_EQ(freshValue("locked", "theirs").second, "L");
  EXPECT_EQ(freshValue("locked", "mine").second, "P");
}

TEST_F(SessionProcessesTest, ASessionKeepsItsSnapshotUntilItCommits) {
  seed("snap", "<key id=\"k\">old</key>");
  Session session;
  const char* value = nullptr;
  ASSERT_EQ(KVCacheGetValue(session, "snap", "k", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "old");

  pid_t writer = spawn([]() {
    Session other;
    if (KVCacheSetValue(other, "snap", "k", "new") != KVC_STATUS_OK) return 50;
    return other.close(true) == KVC_STATUS_OK ? 0 : 51;
  });
  ASSERT_EQ(reap(writer), 0);
  EXPECT_EQ(freshValue("snap", "k").second, "new");

  ASSERT_EQ(KVCacheGetValue(session, "snap", "k", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "old");
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheGetValue(session, "snap", "k", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "new");
}

}  // namespace
