// KVCacheRefreshSession: a long-lived session sees what another process
// committed after it read, while its own pending changes stay and still
// commit merged.  The other process is a real forked child committing
// through its own session between the parent's reads.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session/KVCacheSession.h"
#include "session/SessionTestSupport.h"

using kvcsession::documentText;
using kvcsession::freshKeys;
using kvcsession::freshValue;
using kvcsession::Session;
using kvcsession::writeStoreDocument;

namespace {

// One value for the child to set. The pointers are borrowed, so the strings must outlive the
// child's run; the tests pass string literals.
struct Write {
  const char* subdomain;
  const char* key;
  const char* value;
};

// In a child process: one session sets every value, and sets feature "f" of
// "app" to 7, then commits.  Exits 0 when all of it succeeded.
int commitWrites(void* arg) {
  const std::vector<Write>& writes = *static_cast<const std::vector<Write>*>(arg);
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return 10;
  // Each step that can fail has an exit status of its own, 10 to 13, so a failed comparison with 0
  // in childCommits shows how far the child got.
  for (const Write& write : writes)
    if (KVCacheSetValue(session, write.subdomain, write.key, write.value) != KVC_STATUS_OK)
      return 11;
  // This runs whatever the list holds, so each child commit changes "app" too, even when the list
  // names only "other".
  if (KVCacheSetFeatureStatus(session, "app", "f", 7) != KVC_STATUS_OK) return 12;
  return KVCacheCloseSession(session, true) == KVC_STATUS_OK ? 0 : 13;
}

// Copies the value into a string, so the result no longer depends on the session's pointer. A
// failed read gives its status with an empty text, and one comparison with ok() checks both parts.
std::pair<KVCacheStatus, std::string> valueIn(KVCacheSessionRef session, const char* subdomain,
                                              const char* key) {
  const char* value = nullptr;
  KVCacheStatus status = KVCacheGetValue(session, subdomain, key, &value);
  return {status, status == KVC_STATUS_OK && value != nullptr ? value : ""};
}

std::pair<KVCacheStatus, std::string> ok(const char* value) { return {KVC_STATUS_OK, value}; }

// EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
// function that returns one.
int32_t featureIn(KVCacheSessionRef session) {
  int32_t status = -1;
  EXPECT_EQ(KVCacheGetFeatureStatus(session, "app", "f", &status), KVC_STATUS_OK);
  return status;
}

class SessionRefreshTest : public kvctest::TestStoreRoot,
                           public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TestStoreRoot::SetUp();
    // The switch belongs to the class, not to a session, so it is set before the first session of
    // the test is made.
    KVCache::setReadsWithoutTree(GetParam());
    seed("app", "<key id=\"color\">blue</key>");
    seed("other", "<key id=\"k\">1</key>");
    // The feature starts at 1 and the child sets 7, so featureIn tells the state before the
    // child's commit from the one after it.
    Session session;
    ASSERT_EQ(KVCacheSetFeatureStatus(session, "app", "f", 1), KVC_STATUS_OK);
    ASSERT_EQ(session.close(true), KVC_STATUS_OK);
  }
  void TearDown() override {
    // Set to true whatever the parameter was, so that a run with false doesn't carry over into
    // later tests of the same process.
    KVCache::setReadsWithoutTree(true);
    TestStoreRoot::TearDown();
  }
  void seed(const char* subdomain, const std::string& keys) {
    writeStoreDocument(
        storeFolder(), subdomain,
        documentText(std::string("<node id=\"") + subdomain + "\">" + keys + "</node>"));
  }
  // Returns only once the child has exited, so its commit is complete before the test goes on. The
  // list is taken by value because runInChild is given a non-const pointer to it.
  void childCommits(std::vector<Write> writes) {
    ASSERT_EQ(kvctest::runInChild(commitWrites, &writes), 0);
  }
};

// Without tree (stored texts) and with tree (documents) for every read.
INSTANTIATE_TEST_SUITE_P(ReadPaths, SessionRefreshTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "StoredText" : "Document";
                         });

TEST_P(SessionRefreshTest, ReadsSeeWhatAnotherProcessCommittedAfterRefresh) {
  Session session;
  // These first reads make the session load "app" before the child commits; without them there
  // would be no older snapshot to hold on to.
  ASSERT_EQ(valueIn(session, "app", "color"), ok("blue"));
  ASSERT_EQ(featureIn(session), 1);
  char** list = nullptr;
  ASSERT_EQ(KVCacheGetAllKeysFromSubDomain(session, "app", &list), KVC_STATUS_OK);
  ASSERT_EQ(kvcsession::takeList(session, list), std::vector<std::string>{"color"});

  childCommits({{"app", "color", "red"}, {"app", "size", "L"}});

  // The snapshot holds until the refresh.
  EXPECT_EQ(valueIn(session, "app", "color"), ok("blue"));
  // The snapshot covers absent keys too: "size" is in the store by now, but this session still
  // doesn't find it.
  EXPECT_EQ(valueIn(session, "app", "size").first, KVC_STATUS_NOT_FOUND);
  EXPECT_EQ(featureIn(session), 1);

  ASSERT_EQ(KVCacheRefreshSession(session), KVC_STATUS_OK);
  EXPECT_EQ(valueIn(session, "app", "color"), ok("red"));
  EXPECT_EQ(valueIn(session, "app", "size"), ok("L"));
  EXPECT_EQ(featureIn(session), 7);
  ASSERT_EQ(KVCacheGetAllKeysFromSubDomain(session, "app", &list), KVC_STATUS_OK);
  EXPECT_EQ(kvcsession::takeList(session, list), (std::vector<std::string>{"color", "size"}));
}

TEST_P(SessionRefreshTest, PendingChangesStayAndCommitMerged) {
  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "app", "mine", "session"), KVC_STATUS_OK);
  // SetUp seeds no "fresh", so this subdomain exists only as a pending change until the commit.
  ASSERT_EQ(KVCacheSetValue(session, "fresh", "new", "made here"), KVC_STATUS_OK);
  // Loads "other" without changing it, which is what lets the refresh replace it while "app" and
  // "fresh" are kept.
  ASSERT_EQ(valueIn(session, "other", "k"), ok("1"));
  const char* borrowed = nullptr;
  ASSERT_EQ(KVCacheGetValue(session, "app", "mine", &borrowed), KVC_STATUS_OK);

  childCommits({{"app", "theirs", "child"}, {"other", "k", "2"}});
  ASSERT_EQ(KVCacheRefreshSession(session), KVC_STATUS_OK);

  // The changed subdomains keep their snapshot and their changes; a value
  // borrowed from one stays valid.
  EXPECT_STREQ(borrowed, "session");
  EXPECT_EQ(valueIn(session, "app", "mine"), ok("session"));
  EXPECT_EQ(valueIn(session, "app", "color"), ok("blue"));
  EXPECT_EQ(valueIn(session, "fresh", "new"), ok("made here"));
  // The subdomain only read shows the other process's commit.
  EXPECT_EQ(valueIn(session, "other", "k"), ok("2"));

  ASSERT_EQ(session.close(true), KVC_STATUS_OK);
  // The order is part of the check: the seeded "color", then "theirs" from the child's commit,
  // then "mine", merged in last.
  EXPECT_EQ(freshKeys("app"), (std::vector<std::string>{"color", "theirs", "mine"}));
  EXPECT_EQ(freshValue("app", "mine"), ok("session"));
  EXPECT_EQ(freshValue("app", "theirs"), ok("child"));
  EXPECT_EQ(freshValue("fresh", "new"), ok("made here"));
  EXPECT_EQ(freshValue("other", "k"), ok("2"));
}

TEST_P(SessionRefreshTest, ADeletionStaysPendingAndCommits) {
  Session session;
  // The child then commits feature "f" to "app" while this deletion is pending, and the deletion
  // still takes the whole file.
  ASSERT_EQ(KVCacheDeleteSubDomain(session, "app"), KVC_STATUS_OK);
  childCommits({{"other", "k", "3"}});
  ASSERT_EQ(KVCacheRefreshSession(session), KVC_STATUS_OK);

  EXPECT_EQ(valueIn(session, "app", "color").first, KVC_STATUS_NOT_FOUND);
  EXPECT_EQ(valueIn(session, "other", "k"), ok("3"));
  ASSERT_EQ(session.close(true), KVC_STATUS_OK);
  // A new session reports the missing file, whereas the deleting session above reported only a key
  // not found.
  EXPECT_EQ(freshValue("app", "color").first, KVC_STATUS_NO_STORE_FILE);
}

}  // namespace
