// The session interface: the handle check of every function, the argument
// checks with their statuses and messages, and the release of string
// lists.  A rejected call changes nothing in the store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"
#include "session/SessionTestSupport.h"

using kvcsession::Session;

namespace {

// Calls the session functions with bad handles, null or empty arguments and string lists, and
// compares the status, the captured log and the out arguments with what is expected. The two
// larger tests are tables: each row pairs a name with a lambda, so one loop applies the same
// checks to every call. The captured log is shared between calls, so it is cleared right before
// the call under test. Whether the store folder exists afterwards shows if a rejected call left
// something behind.
class SessionFunctionsTest : public kvctest::TestStoreRoot {};

// Builds a list in the shape the release function takes: a malloc'ed array of separately allocated
// strings, closed by a null entry. Three items need four pointers; an empty list is still an array
// of one, holding just the terminator, and so differs from a null list.
char** makeList(std::initializer_list<const char*> items) {
  char** list = static_cast<char**>(std::malloc((items.size() + 1) * sizeof(char*)));
  size_t i = 0;
  for (const char* item : items) list[i++] = strdup(item);
  list[i] = nullptr;
  return list;
}

// Frees the strings first and the array last, because the loop reads its next entry from the
// array. The list must not be null and must end with a null entry.
void freeList(char** list) {
  for (char** entry = list; *entry; ++entry) std::free(*entry);
  std::free(list);
}

// Every function given a handle that is not a live session: 4 (0xFFFF for the
// session type), no message, no out argument written, nothing stored.
TEST_F(SessionFunctionsTest, EveryFunctionRejectsABadHandle) {
  KVCache uninitialised;  // constructed but never initialised: not a session
  // The second handle is a real object at a valid address, so a function that merely compared the
  // handle with null would fail on it.
  KVCacheSessionRef handles[] = {nullptr, &uninitialised};

  for (KVCacheSessionRef handle : handles) {
    SCOPED_TRACE(handle == nullptr ? "null" : "uninitialised");
    // The lambdas capture these variables by reference, so a write through any out argument shows
    // in the checks after the loop. Each starts with a value that such a write would be likely to
    // change.
    bool flag = true;
    int number = -7;
    const char* text = "sentinel";
    // Keeps the original address: the later check compares pointers, so even a different string
    // with equal text would be noticed.
    const char* const sentinelText = text;
    char** list = makeList({"a"});
    char** const sentinelList = list;
    char* copy = nullptr;

    // The rows with null arguments expect the same status 4 as the others, although a live session
    // answers a null subdomain with 5. This pins the order of the checks: the handle comes before
    // the arguments.
    struct Case {
      const char* name;
      std::function<KVCacheStatus()> call;
    } cases[] = {
        {"IsValid", [&] { return KVCacheIsValid(handle, &flag); }},
        {"GetVersion", [&] { return KVCacheGetVersion(handle, &number, &number, &number, &text); }},
        {"Reset", [&] { return KVCacheResetCachedDocumentsTimeStamp(handle); }},
        {"SetValue", [&] { return KVCacheSetValue(handle, "s", "k", "v"); }},
        {"SetValueNulls", [&] { return KVCacheSetValue(handle, nullptr, nullptr, nullptr); }},
        {"GetValue", [&] { return KVCacheGetValue(handle, "s", "k", &text); }},
        {"GetValueNulls", [&] { return KVCacheGetValue(handle, nullptr, nullptr, nullptr); }},
        {"CopyValue", [&] { return KVCacheCopyValue(handle, "s", "k", &copy); }},
        {"CopyValueNulls", [&] { return KVCacheCopyValue(handle, nullptr, nullptr, nullptr); }},
        {"GetAllKeys", [&] { return KVCacheGetAllKeysFromSubDomain(handle, "s", &list); }},
        {"FreeList", [&] { return KVCacheFreeKVStringList(handle, &list); }},
        {"FreeListNull", [&] { return KVCacheFreeKVStringList(handle, nullptr); }},
        {"DeleteSubDomain", [&] { return KVCacheDeleteSubDomain(handle, "s"); }},
        {"DeleteKey", [&] { return KVCacheDeleteKeyInSubDomain(handle, "s", "k"); }},
        {"GetAllSubDomains", [&] { return KVCacheGetAllSubDomains(handle, &list); }},
        {"GetAllSubDomainsNull", [&] { return KVCacheGetAllSubDomains(handle, nullptr); }},
        {"Commit", [&] { return KVCacheCommitSession(handle); }},
        {"Refresh", [&] { return KVCacheRefreshSession(handle); }},
        {"CloseCommit", [&] { return KVCacheCloseSession(handle, true); }},
        {"Close", [&] { return KVCacheCloseSession(handle, false); }},
        {"WrapperGetValue", [&] { return WrapperKVCacheGetValue(handle, "s", "k", &text); }},
        {"WrapperList", [&] { return WrapperKVCacheGetAllSubDomains(handle, &list); }},
        {"WrapperClose", [&] { return WrapperKVCacheCloseSession(handle, true); }},
    };
    for (const Case& c : cases) {
      kvctest::clearLog();
      EXPECT_EQ(c.call(), KVC_STATUS_INVALID_ARGUMENT) << c.name;
      EXPECT_TRUE(kvctest::capturedLog().empty()) << c.name;
    }
    kvctest::clearLog();
    // This function returns the type itself and no status, so it cannot be a row of the table.
    EXPECT_EQ(KVCacheGetSessionType(handle), 0xFFFFu);
    EXPECT_TRUE(kvctest::capturedLog().empty());

    // Checked once per handle, after all the calls: a failure here names the handle through the
    // trace, but not the call that wrote the value.
    EXPECT_TRUE(flag);
    EXPECT_EQ(number, -7);
    EXPECT_EQ(text, sentinelText);
    EXPECT_EQ(list, sentinelList);
    EXPECT_EQ(copy, nullptr);
    // Reads through the list to show that the rejected release freed neither the array nor its
    // string; the test still owns both and releases them next.
    EXPECT_STREQ(list[0], "a");
    freeList(list);
  }
  // The calls above include a close that asks for a commit, so even that must not have created the
  // folder.
  EXPECT_FALSE(kvctest::fileExists(storeFolder()));
}

// Null and empty arguments: the status, the one message logged (when the
// check logs one), and nothing stored afterwards.
TEST_F(SessionFunctionsTest, NullAndEmptyArgumentsAreRefused) {
  // Shared by all rows through reference captures, and set back to null before each one so that
  // the checks after the call are about that call alone.
  const char* value = nullptr;
  char** list = nullptr;
  // The texts are compared whole, level prefix included, so rewording a message in the library
  // breaks each row that uses it. Some serve several functions: nullSKV is expected from setting a
  // value, deleting a subdomain and listing subdomains.
  const std::string nullSKV = "Warn:Invalid argument subdomain or key or value is null.";
  const std::string emptySK = "Warn:Invalid argument subdomain or key is empty.";
  const std::string nullSKO = "Warn:Invalid argument subdomain or key or outValue is null.";
  const std::string nullList = "Warn:Invalid argument subdomain or OutKeyList is null.";
  const std::string emptyS = "Warn:Invalid argument subdomain is empty.";
  const std::string nullSK = "Warn:Invalid argument subdomain or key is null.";
  const std::string emptyDelete = "Warn:Invalid argument subdomain is NULL or empty.";

  struct Case {
    const char* name;
    // Takes the session as a parameter because the table is built before any session exists; the
    // loop opens a new one for each row.
    std::function<KVCacheStatus(KVCacheSessionRef)> call;
    // In this table a null argument gives 5 and an empty one gives 4.
    KVCacheStatus status;
    std::string message;  // the one level 3 line; empty: nothing logged
    bool checkLog;        // false: the document reports the case itself
  } cases[] = {
      {"set null subdomain",
       [&](KVCacheSessionRef s) { return KVCacheSetValue(s, nullptr, "k", "v"); }, 5, nullSKV,
       true},
      {"set null key", [&](KVCacheSessionRef s) { return KVCacheSetValue(s, "s", nullptr, "v"); },
       5, nullSKV, true},
      {"set null value", [&](KVCacheSessionRef s) { return KVCacheSetValue(s, "s", "k", nullptr); },
       5, nullSKV, true},
      {"set empty subdomain", [&](KVCacheSessionRef s) { return KVCacheSetValue(s, "", "k", "v"); },
       4, emptySK, true},
      {"set empty key", [&](KVCacheSessionRef s) { return KVCacheSetValue(s, "s", "", "v"); }, 4,
       emptySK, true},
      {"set empty value", [&](KVCacheSessionRef s) { return KVCacheSetValue(s, "s", "k", ""); }, 4,
       "", false},
      {"get null subdomain",
       [&](KVCacheSessionRef s) { return KVCacheGetValue(s, nullptr, "k", &value); }, 5, nullSKO,
       true},
      {"get null key",
       [&](KVCacheSessionRef s) { return KVCacheGetValue(s, "s", nullptr, &value); }, 5, nullSKO,
       true},
      {"get null out", [&](KVCacheSessionRef s) { return KVCacheGetValue(s, "s", "k", nullptr); },
       5, nullSKO, true},
      {"get empty subdomain",
       [&](KVCacheSessionRef s) { return KVCacheGetValue(s, "", "k", &value); }, 4, emptySK, true},
      {"get empty key", [&](KVCacheSessionRef s) { return KVCacheGetValue(s, "s", "", &value); }, 4,
       emptySK, true},
      {"keys null subdomain",
       [&](KVCacheSessionRef s) { return KVCacheGetAllKeysFromSubDomain(s, nullptr, &list); }, 5,
       nullList, true},
      {"keys null out",
       [&](KVCacheSessionRef s) { return KVCacheGetAllKeysFromSubDomain(s, "s", nullptr); }, 5,
       nullList, true},
      {"keys empty subdomain",
       [&](KVCacheSessionRef s) { return KVCacheGetAllKeysFromSubDomain(s, "", &list); }, 4, emptyS,
       true},
      {"delete null subdomain",
       [&](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, nullptr); }, 5, nullSKV, true},
      {"delete empty subdomain", [&](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, ""); },
       4, emptyDelete, true},
      {"delete key null subdomain",
       [&](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, nullptr, "k"); }, 5, nullSK,
       true},
      {"delete key null key",
       [&](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, "s", nullptr); }, 5, nullSK,
       true},
      {"delete key empty subdomain",
       [&](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, "", "k"); }, 4, emptyS,
       true},
      {"delete key empty key",
       [&](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, "s", ""); }, 4, emptyS,
       true},
      {"list null out", [&](KVCacheSessionRef s) { return KVCacheGetAllSubDomains(s, nullptr); }, 5,
       nullSKV, true},
      {"is valid null out", [&](KVCacheSessionRef s) { return KVCacheIsValid(s, nullptr); }, 5, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per row keeps anything staged by one call from affecting the next row or its
    // commit.
    Session session;
    value = nullptr;
    list = nullptr;
    // Cleared after the session is opened, so that lines logged while opening it do not count
    // towards the one expected message.
    kvctest::clearLog();
    EXPECT_EQ(c.call(session), c.status);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(list, nullptr);
    if (c.checkLog) {
      if (c.message.empty()) {
        EXPECT_TRUE(kvctest::capturedLog().empty());
      } else {
        // Stops the test on a wrong count, because the next lines index the first entry and would
        // read past an empty log.
        ASSERT_EQ(kvctest::capturedLog().size(), 1u);
        EXPECT_EQ(kvctest::capturedLog()[0].level, KVC_LOG_WARNING);
        EXPECT_EQ(kvctest::capturedLog()[0].text, c.message);
      }
    }
    // Closing with a commit is what gives the folder check its force: a value staged by the
    // refused call would be written here and create the folder.
    EXPECT_EQ(session.close(true), KVC_STATUS_OK);
    EXPECT_FALSE(kvctest::fileExists(storeFolder()));
  }
}

TEST_F(SessionFunctionsTest, CreateSessionNeedsAPlaceForTheHandle) {
  EXPECT_EQ(KVCacheCreateSession(1, nullptr), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(WrapperKVCacheCreateSession(1, nullptr), KVC_STATUS_NULL_ARGUMENT);
}

TEST_F(SessionFunctionsTest, FreeKVStringListReleasesAndClearsTheList) {
  Session session;
  char** list = nullptr;
  // Two different refusals: no address of a list at all, and a valid address that holds a null
  // list.
  EXPECT_EQ(KVCacheFreeKVStringList(session, nullptr), KVC_STATUS_NULL_LIST_ADDRESS);
  EXPECT_EQ(KVCacheFreeKVStringList(session, &list), KVC_STATUS_INVALID_ARGUMENT);

  struct Case {
    const char* name;
    char** list;
  } cases[] = {{"empty", makeList({})}, {"three", makeList({"x", "yy", "zzz"})}};
  // Iterates by non-const reference because the call must set the row's own pointer to null; a
  // copy would leave the row pointing at freed memory.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leak detection reports the strings if they are not all released.
    EXPECT_EQ(KVCacheFreeKVStringList(session, &c.list), KVC_STATUS_OK);
    EXPECT_EQ(c.list, nullptr);
    // Releasing twice is refused instead of freeing twice, since the first call left null in the
    // caller's pointer.
    EXPECT_EQ(KVCacheFreeKVStringList(session, &c.list), KVC_STATUS_INVALID_ARGUMENT);
  }

  // Lists handed out by the library are released the same way.
  ASSERT_EQ(KVCacheSetValue(session, "apps", "k", "v"), KVC_STATUS_OK);
  // The key list is requested while the value is still uncommitted. The variable can be reused for
  // the next list because the release sets it to null.
  ASSERT_EQ(KVCacheGetAllKeysFromSubDomain(session, "apps", &list), KVC_STATUS_OK);
  EXPECT_EQ(KVCacheFreeKVStringList(session, &list), KVC_STATUS_OK);
  EXPECT_EQ(list, nullptr);
  // Committed before the subdomains are listed, so that the store has an entry for the test to
  // find.
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheGetAllSubDomains(session, &list), KVC_STATUS_OK);
  // Guards the read of the first entry below.
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "apps");
  EXPECT_EQ(KVCacheFreeKVStringList(session, &list), KVC_STATUS_OK);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
