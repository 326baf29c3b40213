// KVCacheLastError: every failing call tells in words what failed -- the
// function, the subdomain and key, the status, and the file and system
// error from the lines the call logged, or the call's own words for an
// argument it refused -- with or without a logging callback, per session
// and per thread.  Real files in a temporary store; the faults are real
// (a folder where a store file belongs, a store root that is a file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "session/SessionTestSupport.h"

using kvcsession::fileNameOf;
using kvcsession::Session;

namespace {

// Param: whether a logging callback is installed (the fixture's capture)
// or none, so the texts are shown not to depend on one.
class LastErrorTest : public kvctest::TestStoreRoot, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TestStoreRoot::SetUp();
    if (!GetParam()) KVCacheSetLoggingMethod(nullptr);
  }
  void makeStoreFolder() { kvcsession::makeFolders(storeFolder()); }
};

INSTANTIATE_TEST_SUITE_P(Logging, LastErrorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithCallback" : "WithoutCallback";
                         });

struct Case {
  const char* name;
  std::function<KVCacheStatus(KVCacheSessionRef)> call;
  KVCacheStatus status;
  std::vector<std::string> words;
};

void expectWords(const std::string& text, const Case& c) {
  for (const std::string& word : c.words)
    EXPECT_NE(text.find(word), std::string::npos) << c.name << ": '" << word << "' in: " << text;
}

TEST_P(LastErrorTest, EachFailingCallNamesWhatFailed) {
  makeStoreFolder();
  // A folder where the store file of "blocked" belongs: it cannot be read.
  const std::string blocked = storePath(fileNameOf("blocked"));
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  const char* value = nullptr;
  char** list = nullptr;
  int32_t feature = 0;
  const Case cases[] = {
      {"empty value",
       [](KVCacheSessionRef s) { return KVCacheSetValue(s, "app", "color", ""); },
       KVC_STATUS_INVALID_ARGUMENT,
       {"KVCacheSetValue(subdomain 'app', key 'color')", "status 0x4", "value is empty"}},
      {"empty key",
       [](KVCacheSessionRef s) { return KVCacheSetValue(s, "app", "", "v"); },
       KVC_STATUS_INVALID_ARGUMENT,
       {"KVCacheSetValue(subdomain 'app', key '')", "key is empty"}},
      {"null subdomain",
       [&](KVCacheSessionRef s) { return KVCacheGetValue(s, nullptr, "color", &value); },
       KVC_STATUS_NULL_ARGUMENT,
       {"KVCacheGetValue(subdomain null, key 'color')", "status 0x5", "subdomain is null"}},
      {"null out-argument",
       [](KVCacheSessionRef s) { return KVCacheGetValue(s, "app", "color", nullptr); },
       KVC_STATUS_NULL_ARGUMENT,
       {"KVCacheGetValue", "outValue is null"}},
      {"copy with a null out-argument",
       [](KVCacheSessionRef s) { return KVCacheCopyValue(s, "app", "color", nullptr); },
       KVC_STATUS_NULL_ARGUMENT,
       {"KVCacheCopyValue(subdomain 'app', key 'color')", "outValue is null"}},
      {"copy of a missing subdomain",
       [&](KVCacheSessionRef s) {
         char* copy = nullptr;
         return KVCacheCopyValue(s, "nothere", "color", &copy);
       },
       KVC_STATUS_NO_STORE_FILE,
       {"KVCacheCopyValue(subdomain 'nothere', key 'color')", "status 0x301"}},
      {"reserved subdomain",
       [](KVCacheSessionRef s) { return KVCacheSetValue(s, "__kvcps__", "k", "v"); },
       KVC_STATUS_INVALID_ARGUMENT,
       {"subdomain '__kvcps__'", "reserved"}},
      {"missing subdomain",
       [&](KVCacheSessionRef s) { return KVCacheGetValue(s, "nothere", "color", &value); },
       KVC_STATUS_NO_STORE_FILE,
       {"KVCacheGetValue(subdomain 'nothere', key 'color')", "status 0x301",
        KVCacheStatusText(KVC_STATUS_NO_STORE_FILE)}},
      {"unreadable file",
       [&](KVCacheSessionRef s) { return KVCacheGetValue(s, "blocked", "color", &value); },
       KVC_STATUS_OPEN_OR_LOCK_FAILED,
       {"KVCacheGetValue(subdomain 'blocked'", "status 0x30C", blocked, "Is a directory"}},
      {"unreadable file listed",
       [&](KVCacheSessionRef s) { return KVCacheGetAllKeysFromSubDomain(s, "blocked", &list); },
       KVC_STATUS_OPEN_OR_LOCK_FAILED,
       {"KVCacheGetAllKeysFromSubDomain(subdomain 'blocked')", blocked, "errno:21"}},
      {"feature id empty",
       [&](KVCacheSessionRef s) { return KVCacheGetFeatureStatus(s, "app", "", &feature); },
       KVC_STATUS_INVALID_ARGUMENT,
       {"KVCacheGetFeatureStatus(subdomain 'app', featureID '')", "featureID is empty"}},
      {"no list variable",
       [](KVCacheSessionRef s) { return KVCacheFreeKVStringList(s, nullptr); },
       KVC_STATUS_NULL_LIST_ADDRESS,
       {"KVCacheFreeKVStringList", "status 0x8"}},
  };
  Session session;
  for (const Case& c : cases) {
    ASSERT_EQ(c.call(session), c.status) << c.name;
    expectWords(KVCacheLastError(session), c);
    // The thread's text is the same text.
    EXPECT_STREQ(KVCacheLastError(nullptr), KVCacheLastError(session)) << c.name;
  }
}

// The four refusals that share status 4 read differently.
TEST_P(LastErrorTest, RefusalsWithTheSameStatusReadDifferently) {
  std::vector<std::string> texts;
  {
    Session session;
    ASSERT_EQ(KVCacheSetValue(session, "app", "k", ""), KVC_STATUS_INVALID_ARGUMENT);
    texts.push_back(KVCacheLastError(session));
    ASSERT_EQ(KVCacheSetValue(session, "__kvc_features__", "k", "v"), KVC_STATUS_INVALID_ARGUMENT);
    texts.push_back(KVCacheLastError(session));
    ASSERT_EQ(KVCacheSetValue(session, "app", "", "v"), KVC_STATUS_INVALID_ARGUMENT);
    texts.push_back(KVCacheLastError(session));
    // A session is open: the store root cannot move.
    ASSERT_EQ(KVCacheSetStoreRoot("/tmp"), KVC_STATUS_INVALID_ARGUMENT);
    texts.push_back(KVCacheLastError(nullptr));
  }
  EXPECT_NE(texts[0].find("value is empty"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("reserved"), std::string::npos) << texts[1];
  EXPECT_NE(texts[2].find("key is empty"), std::string::npos) << texts[2];
  EXPECT_NE(texts[3].find("KVCacheSetStoreRoot(dir '/tmp')"), std::string::npos) << texts[3];
  EXPECT_NE(texts[3].find("session is open"), std::string::npos) << texts[3];
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts[i], texts[j]);
}

// A commit into a store root that cannot hold a store folder names the
// folder and the system's reason; the value itself never appears.
TEST_P(LastErrorTest, AFailedCommitNamesTheFolderAndTheReason) {
  kvctest::writeFile(root() + "/Orlyn", "a file where the folder belongs");
  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "app", "color", "s3cret-value"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_COMMIT_FAILED);
  const std::string text = KVCacheLastError(session);
  EXPECT_NE(text.find("KVCacheCommitSession: status 0xA"), std::string::npos) << text;
  EXPECT_NE(text.find(root() + "/Orlyn"), std::string::npos) << text;
  EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
  EXPECT_NE(text.find("<app>"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;

  // The same through a close with commit: the session is gone, the
  // thread keeps the text.
  ASSERT_EQ(KVCacheSetValue(session, "app", "color", "s3cret-value"), KVC_STATUS_OK);
  KVCacheSessionRef ref = session.ref;
  session.ref = nullptr;
  ASSERT_EQ(KVCacheCloseSession(ref, true), KVC_STATUS_COMMIT_FAILED);
  const std::string closed = KVCacheLastError(nullptr);
  EXPECT_NE(closed.find("KVCacheCloseSession: status 0xA"), std::string::npos) << closed;
  EXPECT_NE(closed.find("Not a directory"), std::string::npos) << closed;
}

TEST_P(LastErrorTest, EachSessionKeepsItsOwnTextAndSuccessLeavesIt) {
  Session first;
  Session second;
  EXPECT_STREQ(KVCacheLastError(first), "");
  ASSERT_EQ(KVCacheSetValue(first, "one", "", "v"), KVC_STATUS_INVALID_ARGUMENT);
  ASSERT_EQ(KVCacheSetValue(second, "two", "k", ""), KVC_STATUS_INVALID_ARGUMENT);
  ASSERT_EQ(KVCacheSetValue(first, "one", "k", "v"), KVC_STATUS_OK);
  const std::string firstText = KVCacheLastError(first);
  EXPECT_NE(firstText.find("subdomain 'one', key ''"), std::string::npos) << firstText;
  EXPECT_NE(std::string(KVCacheLastError(second)).find("subdomain 'two'"), std::string::npos);
  // The thread's text is its last failure, on whichever session.
  EXPECT_STREQ(KVCacheLastError(nullptr), KVCacheLastError(second));

  // Another thread has its own text.
  std::string other;
  std::thread thread([&] {
    const char* value = nullptr;
    KVCacheGetValue(nullptr, "x", "y", &value);
    other = KVCacheLastError(nullptr);
  });
  thread.join();
  EXPECT_NE(other.find("KVCacheGetValue: status 0x4"), std::string::npos) << other;
  EXPECT_NE(other.find("session handle is null"), std::string::npos) << other;
  EXPECT_STREQ(KVCacheLastError(nullptr), KVCacheLastError(second));
}

TEST_P(LastErrorTest, CallsWithoutASessionSetTheThreadsText) {
  KVCacheSessionRef ref = nullptr;
  ASSERT_EQ(KVCacheCreateSession(1, nullptr), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_NE(std::string(KVCacheLastError(ref)).find("KVCacheCreateSession: status 0x5"),
            std::string::npos);
  EXPECT_NE(std::string(KVCacheLastError(ref)).find("outSession is null"), std::string::npos);
  const std::string tooLong(5000, 'd');
  ASSERT_EQ(KVCacheSetStoreRoot(tooLong.c_str()), KVC_STATUS_INVALID_ARGUMENT);
  const std::string text = KVCacheLastError(nullptr);
  EXPECT_NE(text.find("store root is too long"), std::string::npos) << text;
  // A long name is cut in the text.
  EXPECT_LT(text.size(), 1000u) << text;
}

}  // namespace
