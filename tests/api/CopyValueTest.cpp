// KVCacheCopyValue: the caller's own copy of a value, valid past the
// commit that ends a borrowed value's life and past the session's close;
// its failures are KVCacheGetValue's and hand out nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/KVCacheSessionInterface.h"
#include "session/SessionTestSupport.h"

using kvcsession::Session;

namespace {

class CopyValueTest : public kvctest::TestStoreRoot {};

TEST_F(CopyValueTest, TheCopyOutlivesTheCommitAndTheSession) {
  char* beforeCommit = nullptr;
  char* pending = nullptr;
  {
    Session session;
    ASSERT_EQ(KVCacheSetValue(session, "app", "color", "blue"), KVC_STATUS_OK);
    // A value the session holds only as a pending change, then committed.
    ASSERT_EQ(KVCacheCopyValue(session, "app", "color", &pending), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
    // Read back from the file, then the snapshot is dropped by a commit and
    // a change of the same key, and the session closes.
    ASSERT_EQ(KVCacheCopyValue(session, "app", "color", &beforeCommit), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheSetValue(session, "app", "color", "green"), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
    ASSERT_EQ(session.close(true), KVC_STATUS_OK);
  }
  ASSERT_NE(pending, nullptr);
  ASSERT_NE(beforeCommit, nullptr);
  EXPECT_STREQ(pending, "blue");
  EXPECT_STREQ(beforeCommit, "blue");
  EXPECT_NE(pending, beforeCommit);
  std::free(pending);
  std::free(beforeCommit);

  Session again;
  char* now = nullptr;
  ASSERT_EQ(KVCacheCopyValue(again, "app", "color", &now), KVC_STATUS_OK);
  EXPECT_STREQ(now, "green");
  std::free(now);
}

TEST_F(CopyValueTest, FailuresAreTheReadsAndLeaveTheOutArgument) {
  {
    Session writer;
    ASSERT_EQ(KVCacheSetValue(writer, "app", "color", "blue"), KVC_STATUS_OK);
    ASSERT_EQ(writer.close(true), KVC_STATUS_OK);
  }
  const std::string nullMessage = "Warn:Invalid argument subdomain or key or outValue is null.";
  struct Case {
    const char* name;
    const char* subdomain;
    const char* key;
    bool withOut;
    KVCacheStatus status;
    std::string message;  // the one line logged; empty: not checked
  } cases[] = {
      {"no such key", "app", "size", true, KVC_STATUS_NOT_FOUND, ""},
      {"no such subdomain", "none", "color", true, KVC_STATUS_NO_STORE_FILE, ""},
      {"null subdomain", nullptr, "color", true, KVC_STATUS_NULL_ARGUMENT, nullMessage},
      {"null key", "app", nullptr, true, KVC_STATUS_NULL_ARGUMENT, nullMessage},
      {"null out", "app", "color", false, KVC_STATUS_NULL_ARGUMENT, nullMessage},
      {"empty key", "app", "", true, KVC_STATUS_INVALID_ARGUMENT,
       "Warn:Invalid argument subdomain or key is empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    char sentinel[] = "sentinel";
    char* out = sentinel;
    kvctest::clearLog();
    EXPECT_EQ(KVCacheCopyValue(session, c.subdomain, c.key, c.withOut ? &out : nullptr), c.status);
    EXPECT_EQ(out, sentinel);
    if (!c.message.empty()) {
      ASSERT_EQ(kvctest::capturedLog().size(), 1u);
      EXPECT_EQ(kvctest::capturedLog()[0].text, c.message);
    }
  }
}

}  // namespace
