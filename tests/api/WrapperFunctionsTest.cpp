// The four exported functions, called directly (statically linked) and
// through a client written in plain C: they forward to the session
// interface and hand back its results unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KVCacheWrapper.h"
#include "session/SessionTestSupport.h"

// Runs the wrapper functions against a store filled beforehand, first directly and then through a
// client function compiled as C. That function has no header, so it is declared here by hand and
// must match its definition; extern "C" keeps the name unmangled so that the linker finds it. Each
// test stores its data through a separate session that is committed and closed before the reading
// session opens.
extern "C" KVCacheStatus kvc_c_read_and_list(const char* subdomain, const char* key, char* value,
                                             size_t size);

namespace {

class WrapperFunctionsTest : public kvctest::TestStoreRoot {
 protected:
  // A failed ASSERT here leaves just this helper, not the calling test, which then carries on
  // without the data.
  void store(const char* subdomain, const char* key, const char* value) {
    kvcsession::Session session;
    ASSERT_EQ(KVCacheSetValue(session, subdomain, key, value), KVC_STATUS_OK);
    ASSERT_EQ(session.close(true), KVC_STATUS_OK);
  }
};

TEST_F(WrapperFunctionsTest, TheFourFunctionsWorkASessionThrough) {
  // Stored in the reverse of the order expected from the list, so a list in order of insertion
  // would fail.
  store("beta", "k", "b");
  store("alpha", "k", "a");
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(WrapperKVCacheCreateSession(0x55, &session), KVC_STATUS_OK);
  ASSERT_NE(session, nullptr);
  // Reading the type back shows that the wrapper passed it on to the session.
  EXPECT_EQ(KVCacheGetSessionType(session), 0x55u);

  struct Case {
    const char* subdomain;
    const char* key;
    KVCacheStatus status;
    // Null means that the call must leave the caller's pointer null.
    const char* value;
  } cases[] = {{"alpha", "k", KVC_STATUS_OK, "a"},
               {"beta", "k", KVC_STATUS_OK, "b"},
               {"beta", "missing", KVC_STATUS_NOT_FOUND, nullptr},
               {"gamma", "k", KVC_STATUS_NO_STORE_FILE, nullptr},
               {"", "k", KVC_STATUS_INVALID_ARGUMENT, nullptr}};
  for (const Case& c : cases) {
    const char* value = nullptr;
    EXPECT_EQ(WrapperKVCacheGetValue(session, c.subdomain, c.key, &value), c.status) << c.subdomain;
    if (c.value) {
      EXPECT_STREQ(value, c.value);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }

  char** list = nullptr;
  ASSERT_EQ(WrapperKVCacheGetAllSubDomains(session, &list), KVC_STATUS_OK);
  std::vector<std::string> ids;
  // The array must outlive the loop, which reads each next entry from it; every string is copied
  // before it is freed.
  for (char** entry = list; *entry; ++entry) {
    ids.push_back(*entry);
    std::free(*entry);  // the client releases the list with free()
  }
  std::free(list);
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta"}));

  // A commit that fails comes back unchanged through close.
  ASSERT_EQ(KVCacheSetValue(session, "temp", "k", "v"), KVC_STATUS_OK);
  // The subdomain was set in this session but never committed, and deleting it now makes the
  // commit in the close below fail.
  ASSERT_EQ(KVCacheDeleteSubDomain(session, "temp"), KVC_STATUS_OK);
  EXPECT_EQ(WrapperKVCacheCloseSession(session, true), KVC_STATUS_COMMIT_FAILED);
}

TEST_F(WrapperFunctionsTest, AMissingStoreFolderReachesTheClient) {
  KVCacheSessionRef session = nullptr;
  // Nothing has been stored, yet opening a session succeeds; the missing folder is first reported
  // by the listing.
  ASSERT_EQ(WrapperKVCacheCreateSession(1, &session), KVC_STATUS_OK);
  char** list = nullptr;
  EXPECT_EQ(WrapperKVCacheGetAllSubDomains(session, &list), KVC_STATUS_STORE_MISSING);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(WrapperKVCacheGetAllSubDomains(session, nullptr), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(WrapperKVCacheCloseSession(session, false), KVC_STATUS_OK);
}

TEST_F(WrapperFunctionsTest, APlainCClientReadsAndLists) {
  store("c.client", "greeting", "hello, world");
  char value[32] = {0};
  EXPECT_EQ(kvc_c_read_and_list("c.client", "greeting", value, sizeof value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "hello, world");
  EXPECT_EQ(kvc_c_read_and_list("c.client", "nothing", value, sizeof value), KVC_STATUS_NOT_FOUND);
  EXPECT_EQ(kvc_c_read_and_list("c.absent", "greeting", value, sizeof value),
            KVC_STATUS_NO_STORE_FILE);
  char tiny[4];
  // The text has 12 characters and needs 13 bytes, so it does not fit in 4. The client returns its
  // own status 1 and leaves the buffer unwritten.
  EXPECT_EQ(kvc_c_read_and_list("c.client", "greeting", tiny, sizeof tiny), 1u);
}

}  // namespace
