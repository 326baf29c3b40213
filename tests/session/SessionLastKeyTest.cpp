// Deleting the last key of a subdomain deletes the subdomain in the
// session's view.  In the store it must take only what the session deleted:
// keys that other sessions committed after this one read the file survive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/SessionTestSupport.h"

using kvcsession::fileNameOf;
using kvcsession::freshKeys;
using kvcsession::freshValue;
using kvcsession::Session;

namespace {

using Keys = std::vector<std::string>;

class SessionLastKeyTest : public kvctest::TestStoreRoot {
 protected:
  // Commits subdomain/key = value in a session of its own.
  void commitValue(const char* subdomain, const char* key, const char* value) {
    Session writer;
    ASSERT_EQ(KVCacheSetValue(writer, subdomain, key, value), KVC_STATUS_OK);
    ASSERT_EQ(writer.close(true), KVC_STATUS_OK);
  }
  bool fileOf(const char* subdomain) {
    return kvctest::fileExists(storePath(fileNameOf(subdomain)));
  }
};

TEST_F(SessionLastKeyTest, KeysCommittedByOthersSinceTheReadSurvive) {
  commitValue("s", "a", "1");
  Session session;
  const char* value = nullptr;
  ASSERT_EQ(KVCacheGetValue(session, "s", "a", &value), KVC_STATUS_OK);  // the snapshot
  commitValue("s", "c", "3");                                            // another session

  ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "s", "a"), KVC_STATUS_OK);
  EXPECT_EQ(KVCacheGetValue(session, "s", "a", &value), KVC_STATUS_NOT_FOUND);  // gone here
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);

  EXPECT_EQ(freshValue("s", "c"), std::make_pair(KVCacheStatus{KVC_STATUS_OK}, std::string("3")));
  EXPECT_EQ(freshValue("s", "a").first, KVC_STATUS_NOT_FOUND);
  EXPECT_EQ(freshKeys("s"), Keys({"c"}));
}

TEST_F(SessionLastKeyTest, ANewKeyAfterTheDeletionJoinsTheOthersKeys) {
  commitValue("s", "a", "1");
  Session session;
  const char* value = nullptr;
  ASSERT_EQ(KVCacheGetValue(session, "s", "a", &value), KVC_STATUS_OK);
  commitValue("s", "c", "3");

  ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "s", "a"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheSetValue(session, "s", "b", "2"), KVC_STATUS_OK);
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);

  EXPECT_EQ(freshKeys("s"), Keys({"c", "b"}));
  EXPECT_EQ(freshValue("s", "a").first, KVC_STATUS_NOT_FOUND);
}

TEST_F(SessionLastKeyTest, WithoutOtherKeysTheFileGoes) {
  commitValue("s", "a", "1");
  commitValue("s", "b", "2");
  Session session;
  ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "s", "a"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "s", "b"), KVC_STATUS_OK);
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_FALSE(fileOf("s"));
  EXPECT_EQ(freshValue("s", "a").first, KVC_STATUS_NO_STORE_FILE);
}

// An explicit deletion of the subdomain takes the whole file, whatever the
// session did to the last key before or after it, and whatever others
// committed since the session read the file.
TEST_F(SessionLastKeyTest, AnExplicitDeletionTakesEverything) {
  enum Step { DeleteKeyA, SetKeyB, DeleteKeyB, OtherCommitsC, DeleteSubdomain };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"last key deleted, a new one set, then the subdomain deleted",
       {DeleteKeyA, SetKeyB, OtherCommitsC, DeleteSubdomain}},
      {"subdomain deleted, then a key set and deleted again",
       {DeleteSubdomain, SetKeyB, DeleteKeyB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commitValue("s", "a", "1");
    Session session;
    for (Step step : c.steps) {
      switch (step) {
        case DeleteKeyA:
          ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "s", "a"), KVC_STATUS_OK);
          break;
        case SetKeyB:
          ASSERT_EQ(KVCacheSetValue(session, "s", "b", "2"), KVC_STATUS_OK);
          break;
        case DeleteKeyB:
          ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "s", "b"), KVC_STATUS_OK);
          break;
        case OtherCommitsC:
          commitValue("s", "c", "3");
          break;
        case DeleteSubdomain:
          ASSERT_EQ(KVCacheDeleteSubDomain(session, "s"), KVC_STATUS_OK);
          break;
      }
    }
    EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
    EXPECT_FALSE(fileOf("s"));
  }
}

TEST_F(SessionLastKeyTest, ASubdomainCreatedAndEmptiedInTheSessionFailsTheCommit) {
  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "s", "a", "1"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "s", "a"), KVC_STATUS_OK);
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_COMMIT_FAILED);  // no file to delete
  EXPECT_FALSE(fileOf("s"));
}

TEST_F(SessionLastKeyTest, AnEmptyStoreFileIsDeleted) {
  commitValue("s", "a", "1");
  Session session;
  ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "s", "a"), KVC_STATUS_OK);
  kvctest::writeFile(storePath(fileNameOf("s")), "");
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_FALSE(fileOf("s"));
}

}  // namespace
