// Bad handles and bad arguments, through the session interface and the
// exported functions: each gives its status, never a crash, a hang or a
// change to the store.  The outcome of every case is printed ("hostile:").
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KVCacheWrapper.h"
#include "api/KVCacheSessionInterface.h"
#include "reliability/ReliabilitySupport.h"
#include "session/KVCacheSession.h"
#include "testutil/TestStore.h"

namespace {

using Call = std::function<KVCacheStatus(KVCacheSessionRef)>;

// One exported or interface function, wrapped so that the handle is its only open argument. The
// other arguments are fixed and non-null, apart from the null outputs of GetVersion, so the handle
// is what gets refused.
struct HandleCase {
  const char* name;
  Call call;
  KVCacheStatus expected;  // for a bad handle
};

// A null text, used as the id of the feature record that has none.
char* g_noText = nullptr;

// Builds the table anew on each call. The variables the calls point at are static because the
// lambdas run after this function has returned, and because a lambda can use a static without
// capturing it. They are therefore shared by all rows and by both passes over the table.
std::vector<HandleCase> handleCases() {
  static KVCRadavaData radava = {};
  static asnInst_InstallerProductInfo info = {};
  static KVCFeatures features = {nullptr};
  static char** list = nullptr;
  static const char* value = nullptr;
  static bool valid = false;
  static int32_t status = 0;
  // Each row expects 4 except GetSessionType, which has no separate output: its return value is
  // the type itself, so a bad handle is reported there as 0xFFFF.
  return {
      {"IsValid", [](KVCacheSessionRef s) { return KVCacheIsValid(s, &valid); }, 4},
      {"GetVersion",
       [](KVCacheSessionRef s) { return KVCacheGetVersion(s, nullptr, nullptr, nullptr, nullptr); },
       4},
      {"GetSessionType", [](KVCacheSessionRef s) { return KVCacheGetSessionType(s); }, 0xFFFF},
      {"ResetCachedDocumentsTimeStamp",
       [](KVCacheSessionRef s) { return KVCacheResetCachedDocumentsTimeStamp(s); }, 4},
      {"SetValue", [](KVCacheSessionRef s) { return KVCacheSetValue(s, "a", "k", "v"); }, 4},
      {"GetValue", [](KVCacheSessionRef s) { return KVCacheGetValue(s, "a", "k", &value); }, 4},
      {"GetAllKeysFromSubDomain",
       [](KVCacheSessionRef s) { return KVCacheGetAllKeysFromSubDomain(s, "a", &list); }, 4},
      {"FreeKVStringList", [](KVCacheSessionRef s) { return KVCacheFreeKVStringList(s, &list); },
       4},
      {"DeleteSubDomain", [](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, "a"); }, 4},
      {"DeleteKeyInSubDomain",
       [](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, "a", "k"); }, 4},
      {"GetAllSubDomains", [](KVCacheSessionRef s) { return KVCacheGetAllSubDomains(s, &list); },
       4},
      {"CommitSession", [](KVCacheSessionRef s) { return KVCacheCommitSession(s); }, 4},
      {"RefreshSession", [](KVCacheSessionRef s) { return KVCacheRefreshSession(s); }, 4},
      {"CloseSession", [](KVCacheSessionRef s) { return KVCacheCloseSession(s, true); }, 4},
      {"GetRadavaData", [](KVCacheSessionRef s) { return KVCacheGetRadavaData(s, "a", &radava); },
       4},
      {"SetRadavaData", [](KVCacheSessionRef s) { return KVCacheSetRadavaData(s, "a", &radava); },
       4},
      {"FreeRadavaData", [](KVCacheSessionRef s) { return KVCacheFreeRadavaData(s, &radava); }, 4},
      {"DeleteRadavaData", [](KVCacheSessionRef s) { return KVCacheDeleteRadavaData(s, "a"); }, 4},
      {"SetASNRadavaData",
       [](KVCacheSessionRef s) { return KVCacheSetASNRadavaData(s, "a", &info); }, 4},
      {"GetASNRadavaData",
       [](KVCacheSessionRef s) { return KVCacheGetASNRadavaData(s, "a", &info); }, 4},
      {"DeleteASNRadavaData",
       [](KVCacheSessionRef s) { return KVCacheDeleteASNRadavaData(s, "a"); }, 4},
      {"GetFeatures", [](KVCacheSessionRef s) { return KVCacheGetFeatures(s, "a", &features); }, 4},
      {"SetFeatures", [](KVCacheSessionRef s) { return KVCacheSetFeatures(s, "a", &features); }, 4},
      {"GetFeatureStatus",
       [](KVCacheSessionRef s) { return KVCacheGetFeatureStatus(s, "a", "f", &status); }, 4},
      {"SetFeatureStatus",
       [](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "a", "f", 1); }, 4},
      {"DeleteAllFeaturesFromSubDomain",
       [](KVCacheSessionRef s) { return KVCacheDeleteAllFeaturesFromSubDomain(s, "a"); }, 4},
      {"FreeFeatures", [](KVCacheSessionRef s) { return KVCacheFreeFeatures(s, &features); }, 4},
      {"WrapperKVCacheGetValue",
       [](KVCacheSessionRef s) { return WrapperKVCacheGetValue(s, "a", "k", &value); }, 4},
      {"WrapperKVCacheGetAllSubDomains",
       [](KVCacheSessionRef s) { return WrapperKVCacheGetAllSubDomains(s, &list); }, 4},
      {"WrapperKVCacheCloseSession",
       [](KVCacheSessionRef s) { return WrapperKVCacheCloseSession(s, true); }, 4},
  };
}

// Gives each test one live session on a fresh store root, and a time limit of 120 seconds. SetUp
// and TearDown mirror each other: store root, alarm, session, then the reverse.
class HostileArgumentsTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override {
    // The store root has to be in place before the session is created, so that the session works
    // on the test's folder.
    TestStoreRoot::SetUp();
    ::alarm(120);  // a hang fails the run
    // If this fails, the test body is skipped but TearDown still runs, which is why TearDown
    // checks the handle for null.
    ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  }
  void TearDown() override {
    // Closed with false, so values a test has set but not committed are not written on the way
    // out. The alarm is still running here, so a hang while closing ends the run too.
    if (session != nullptr) KVCacheCloseSession(session, false);
    ::alarm(0);
    // Comes last, because the session closed above was using this store root.
    TestStoreRoot::TearDown();
  }
  // The store folder's entries (it may not exist).
  std::vector<std::string> storeEntries() const {
    return kvcrel::entriesEndingWith(storeFolder(), "");
  }

  // Stays null until SetUp has created the session.
  KVCacheSessionRef session = nullptr;
};

TEST_F(HostileArgumentsTest, BadHandlesAreRefusedByEveryFunction) {
  // A session object that was never initialised is not a live session.
  // (The check reads the object's self-reference, so a pointer to memory
  // that holds no session object at all cannot be told apart safely.)
  KVCache uninitialised;
  // The two ways a handle can be bad here: no object at all, and a real object that holds no live
  // session.
  const struct {
    const char* name;
    KVCacheSessionRef handle;
  } handles[] = {
      {"null", nullptr},
      {"uninitialised", &uninitialised},
  };
  // Counts the calls for the printed line: 30 rows with 2 handles each make 60.
  int tried = 0;
  for (const auto& h : handles) {
    // The loop keeps the returned vector alive until it ends, so c stays valid although the table
    // is a temporary.
    for (const HandleCase& c : handleCases()) {
      KVCacheStatus status = c.call(h.handle);
      // Not an assertion, so one wrong status does not hide the rows after it; the message names
      // both the function and the handle.
      EXPECT_EQ(c.expected, status) << c.name << " with a " << h.name << " handle";
      ++tried;
    }
  }
  // The table includes SetValue, CommitSession and CloseSession with true, so a bad handle that
  // was let through could have left a file here.
  EXPECT_TRUE(storeEntries().empty());
  // The live session is untouched by all of it.
  bool valid = false;
  // The value is only set in the session, not committed, so the store still does not exist when
  // the next line asks about it.
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "a", "k", "v"));
  EXPECT_EQ(KVC_STATUS_STORE_MISSING, KVCacheIsValid(session, &valid));  // nothing written yet
  // Starts as false, so this shows that the refused call did not set it to true.
  EXPECT_FALSE(valid);
  std::printf("hostile: %d calls with bad handles, each refused with 4 (0xFFFF for the type)\n",
              tried);
}

// Has the same form as HandleCase, but expected is the status a live session gives for a bad
// argument.
struct ArgumentCase {
  const char* name;
  std::function<KVCacheStatus(KVCacheSessionRef)> call;
  KVCacheStatus expected;
};

// The table follows a pattern: a null argument gives 5, while an empty text or an incomplete
// record gives 4. Freeing a string list is the exception, where a null address gives 8 and a valid
// address holding a null list gives 4.
TEST_F(HostileArgumentsTest, NullAndEmptyArgumentsGiveTheirStatus) {
  // Static, so that the lambdas in the table can use them without a capture.
  static const char* value = nullptr;
  static char** list = nullptr;
  static int32_t status = 0;
  const ArgumentCase cases[] = {
      {"create without out handle",
       [](KVCacheSessionRef) { return KVCacheCreateSession(1, nullptr); }, 5},
      {"exported create without out handle",
       [](KVCacheSessionRef) { return WrapperKVCacheCreateSession(1, nullptr); }, 5},
      {"get: null subdomain",
       [](KVCacheSessionRef s) { return KVCacheGetValue(s, nullptr, "k", &value); }, 5},
      {"get: empty subdomain",
       [](KVCacheSessionRef s) { return KVCacheGetValue(s, "", "k", &value); }, 4},
      {"get: null key",
       [](KVCacheSessionRef s) { return KVCacheGetValue(s, "a", nullptr, &value); }, 5},
      {"get: empty key", [](KVCacheSessionRef s) { return KVCacheGetValue(s, "a", "", &value); },
       4},
      {"get: null out", [](KVCacheSessionRef s) { return KVCacheGetValue(s, "a", "k", nullptr); },
       5},
      {"exported get: null out",
       [](KVCacheSessionRef s) { return WrapperKVCacheGetValue(s, "a", "k", nullptr); }, 5},
      {"set: null subdomain",
       [](KVCacheSessionRef s) { return KVCacheSetValue(s, nullptr, "k", "v"); }, 5},
      {"set: empty subdomain", [](KVCacheSessionRef s) { return KVCacheSetValue(s, "", "k", "v"); },
       4},
      {"set: null key", [](KVCacheSessionRef s) { return KVCacheSetValue(s, "a", nullptr, "v"); },
       5},
      {"set: empty key", [](KVCacheSessionRef s) { return KVCacheSetValue(s, "a", "", "v"); }, 4},
      {"set: null value", [](KVCacheSessionRef s) { return KVCacheSetValue(s, "a", "k", nullptr); },
       5},
      {"set: empty value", [](KVCacheSessionRef s) { return KVCacheSetValue(s, "a", "k", ""); }, 4},
      {"keys: null subdomain",
       [](KVCacheSessionRef s) { return KVCacheGetAllKeysFromSubDomain(s, nullptr, &list); }, 5},
      {"keys: empty subdomain",
       [](KVCacheSessionRef s) { return KVCacheGetAllKeysFromSubDomain(s, "", &list); }, 4},
      {"keys: null out",
       [](KVCacheSessionRef s) { return KVCacheGetAllKeysFromSubDomain(s, "a", nullptr); }, 5},
      {"free list: null address",
       [](KVCacheSessionRef s) { return KVCacheFreeKVStringList(s, nullptr); }, 8},
      {"free list: null list",
       [](KVCacheSessionRef s) {
         // The address passed is valid and only the list behind it is null, which separates this
         // row from the one before: 4 here, 8 there.
         char** none = nullptr;
         return KVCacheFreeKVStringList(s, &none);
       },
       4},
      {"delete subdomain: null",
       [](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, nullptr); }, 5},
      {"delete subdomain: empty", [](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, ""); },
       4},
      {"delete key: null key",
       [](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, "a", nullptr); }, 5},
      {"delete key: empty key",
       [](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, "a", ""); }, 4},
      {"list subdomains: null out",
       [](KVCacheSessionRef s) { return KVCacheGetAllSubDomains(s, nullptr); }, 5},
      {"exported list subdomains: null out",
       [](KVCacheSessionRef s) { return WrapperKVCacheGetAllSubDomains(s, nullptr); }, 5},
      {"radava: null out",
       [](KVCacheSessionRef s) { return KVCacheGetRadavaData(s, "a", nullptr); }, 5},
      {"radava: null record",
       [](KVCacheSessionRef s) { return KVCacheSetRadavaData(s, "a", nullptr); }, 5},
      {"radava: record without texts",
       [](KVCacheSessionRef s) {
         // The record itself exists but its text pointers are all null, so it is refused for its
         // content with 4 and not as a null argument with 5.
         KVCRadavaData empty = {};
         return KVCacheSetRadavaData(s, "a", &empty);
       },
       4},
      {"installer info: null record",
       [](KVCacheSessionRef s) { return KVCacheSetASNRadavaData(s, "a", nullptr); }, 5},
      {"installer info: null out",
       [](KVCacheSessionRef s) { return KVCacheGetASNRadavaData(s, "a", nullptr); }, 5},
      {"features: null list",
       [](KVCacheSessionRef s) { return KVCacheSetFeatures(s, "a", nullptr); }, 5},
      {"features: entry without id",
       [](KVCacheSessionRef s) {
         // The list and its one entry are valid pointers and only the id inside is null, so the
         // check has to look into each entry to find it.
         KVCFeatureRecord record = {g_noText, 1};
         // The array ends with a null entry, which marks the end of the list.
         KVCFeatureRecord* entries[] = {&record, nullptr};
         KVCFeatures features = {entries};
         return KVCacheSetFeatures(s, "a", &features);
       },
       4},
      {"feature status: null id",
       [](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "a", nullptr, 1); }, 5},
      {"feature status: null out",
       [](KVCacheSessionRef s) { return KVCacheGetFeatureStatus(s, "a", "f", nullptr); }, 5},
      {"feature status: empty id",
       [](KVCacheSessionRef s) { return KVCacheGetFeatureStatus(s, "a", "", &status); }, 4},
      {"free features: null", [](KVCacheSessionRef s) { return KVCacheFreeFeatures(s, nullptr); },
       5},
      {"free radava: null", [](KVCacheSessionRef s) { return KVCacheFreeRadavaData(s, nullptr); },
       5},
  };
  // All rows run on the same session, one after another, so a call that damaged the session would
  // also show in the rows after it.
  for (const ArgumentCase& c : cases) {
    KVCacheStatus status = c.call(session);
    EXPECT_EQ(c.expected, status) << c.name;
    // Prints the status the call really gave, also when it differs from the expected one, so the
    // output is a record of each outcome.
    std::printf("hostile: %s -> 0x%X\n", c.name, status);
  }
  // Nothing reached the store, and the session still works.
  EXPECT_TRUE(storeEntries().empty());
  // Has to come after the check for an empty store, because this commit is the first thing in the
  // test that is meant to write a file.
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "a", "k", "v"));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCommitSession(session));
}

// Texts at the edges: 64 KiB subdomains and keys, and values holding every
// byte from 1 to 255.
TEST_F(HostileArgumentsTest, LongNamesAndEveryByteValue) {
  // 64 * 1024 makes 65536 characters, used first as a subdomain and then as a key.
  const std::string longName(64 * 1024, 's');
  std::string everyByte;
  // Yields 255 characters, with byte b at index b - 1. Zero is left out because the value is
  // passed as a C string, which would end there.
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);

  const char* value = nullptr;
  // A 64 KiB subdomain: its file name is longer than any file system
  // allows, so it can never be stored.  Reading and writing refuse it as an
  // invalid argument and say why; nothing is written.
  EXPECT_EQ(KVC_STATUS_INVALID_ARGUMENT, KVCacheGetValue(session, longName.c_str(), "k", &value));
  EXPECT_EQ(KVC_STATUS_INVALID_ARGUMENT, KVCacheSetValue(session, longName.c_str(), "k", "v"));
  // The log is checked because the status alone does not tell a name that is too long from other
  // invalid arguments.
  EXPECT_TRUE(kvctest::loggedContaining("longer than its folder allows"));
  // The refused write must leave nothing pending: the commit succeeds with nothing to store, and
  // the folder stays empty.
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCommitSession(session));
  EXPECT_TRUE(storeEntries().empty());

  // A 64 KiB key and every byte as a value are stored and read back.
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "edge", longName.c_str(), "long key"));
  // The value includes markup characters such as < and &, control characters, and bytes above 127
  // that are not valid UTF-8 in this order, so it tests how the stored text carries each of them.
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "edge", "bytes", everyByte.c_str()));
  // Subdomains of bytes 1 to 127 and of 128 to 255 (the whole range would
  // make a file name longer than file systems allow).
  const std::string lowBytes = everyByte.substr(0, 127), highBytes = everyByte.substr(127);
  // Index 127 of everyByte holds byte 128, so the split gives 127 bytes (1 to 127) and 128 bytes
  // (128 to 255), together the full 255.
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, lowBytes.c_str(), "k", "low"));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, highBytes.c_str(), "k", "high"));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCommitSession(session));

  // Asserted, because a failed read could leave value unset or pointing at an earlier result. Each
  // value is compared before the next call reuses the pointer.
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, "edge", longName.c_str(), &value));
  EXPECT_STREQ("long key", value);
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, "edge", "bytes", &value));
  // The copy stops at the first zero byte, so a value cut short would differ in length from the
  // 255 bytes expected.
  EXPECT_EQ(everyByte, std::string(value));
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, lowBytes.c_str(), "k", &value));
  EXPECT_STREQ("low", value);
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, highBytes.c_str(), "k", &value));
  EXPECT_STREQ("high", value);
  char** list = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetAllSubDomains(session, &list));
  std::vector<std::string> listed;
  // The list ends with a null pointer. The names are copied into strings here, since the list is
  // freed before they are compared.
  for (char** entry = list; *entry != nullptr; ++entry) listed.push_back(*entry);
  KVCacheFreeKVStringList(session, &list);
  // This is not the order of writing, in which edge came first, but that of the first bytes taken
  // as unsigned: 1, then 101 for e, then 128. Compared as signed char, 128 would count as -128 and
  // highBytes would lead. The exact match also shows that the refused 64 KiB subdomain is not
  // listed.
  EXPECT_EQ((std::vector<std::string>{lowBytes, "edge", highBytes}), listed);
  std::printf(
      "hostile: 64 KiB subdomain -> read and write 0x4; 64 KiB key, value of bytes 1-255, "
      "subdomains of bytes 1-127 and 128-255 -> stored, read back and listed\n");
}

}  // namespace
