// Faults the fuzz targets found, replayed through the library's interfaces
// (the inputs themselves are kept in fuzz/regressions and replayed by
// fuzz/run).  Under AddressSanitizer each of these crashed before its fix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheDocument.h"
#include "store/KVCacheStore.h"
#include "testutil/TestStore.h"

namespace {

class FuzzFindingsTest : public kvctest::TestStoreRoot {};

// A stored document with a meta node, as the library writes it.
const char kStoredText[] =
    "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key id=\"IsValid\">1</key>"
    "<key id=\"TimeStamp\">1797951304</key></node><node id=\"settings\"><key id=\"name\">value"
    "</key></node></KVCInfo>";

// The merge removed the meta node from the fresh document while the record
// that loading had made for the node's time stamp still pointed at it; the
// merge's new time stamp was then written through that record into freed
// memory.
TEST_F(FuzzFindingsTest, MergeOfADocumentWhoseMetaNodeWasDeleted) {
  KVCacheDocument cached(KVC_OpCode_Committed);
  ASSERT_EQ(KVC_STATUS_OK, cached.initWithXMLString("settings", "c2V0dGluZ3M=.kvc", kStoredText));
  ASSERT_EQ(KVC_STATUS_OK, cached.deleteSubDomain("__KVCMeta__"));
  ASSERT_EQ(KVC_STATUS_OK, cached.setValue("settings", "added", "1"));

  KVCacheDocument merged(KVC_OpCode_Committed);
  EXPECT_EQ(KVC_STATUS_OK, merged.initWithXMLStringAndMergeCachedDoc("settings", "c2V0dGluZ3M=.kvc",
                                                                     kStoredText, &cached));
  long long time = 0;
  EXPECT_EQ(KVC_STATUS_OK, merged.getDocumentTime(time));
  EXPECT_NE(1797951304LL, time);
  const char* value = nullptr;
  EXPECT_EQ(KVC_STATUS_OK, merged.getValue("settings", "added", &value));
  EXPECT_STREQ("1", value);
  EXPECT_EQ(KVC_STATUS_OK, merged.getValue("settings", "name", &value));
}

// The same fault through the session interface: a client that uses the
// reserved id as a subdomain, deletes it and has it written again, is
// refused, and its session goes on.
TEST_F(FuzzFindingsTest, SessionThatDeletesTheReservedMetaSubdomain) {
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  EXPECT_EQ(KVC_STATUS_INVALID_ARGUMENT, KVCacheSetValue(session, "__KVCMeta__", "k", "v"));
  EXPECT_EQ(KVC_STATUS_INVALID_ARGUMENT, KVCacheDeleteSubDomain(session, "__KVCMeta__"));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "app", "k", "v"));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheResetCachedDocumentsTimeStamp(session));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCommitSession(session));
  char** list = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetAllSubDomains(session, &list));
  ASSERT_NE(nullptr, list[0]);
  EXPECT_STREQ("app", list[0]);
  EXPECT_EQ(nullptr, list[1]);
  EXPECT_EQ(KVC_STATUS_OK, KVCacheFreeKVStringList(session, &list));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, false));
}

// A stored meta node whose time stamp key held an element before its text:
// the commit appended each new time stamp behind the element, where it
// reads back as empty, and so wrote a features document that no session
// could load again (0x405) -- every subdomain's features were lost.
TEST_F(FuzzFindingsTest, CommitOverAStoredTimeStampThatHoldsAnElement) {
  const std::string stored =
      "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">1</key><key id=\"IsValid\">1"
      "</key><key id=\"TimeStamp\">1909368><feature id=\"beta\">5</feature></key></node>"
      "</KVCInfo>";
  KVCacheStore naming;
  std::string name;
  ASSERT_EQ(KVC_STATUS_OK, naming.getCacheDocFileName("__kvc_features__", name));
  ASSERT_EQ(0, kvctest::runInChild(
                   [](void*) {
                     // The store folder, made by a commit.
                     KVCacheSessionRef s = nullptr;
                     KVCacheCreateSession(1, &s);
                     KVCacheSetValue(s, "other", "k", "v");
                     return static_cast<int>(KVCacheCloseSession(s, true));
                   },
                   nullptr));
  kvctest::writeFile(storePath(name), stored);

  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetFeatureStatus(session, "fuzz", "fuzz-feature", -5));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, true));

  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  int32_t status = 0;
  EXPECT_EQ(KVC_STATUS_OK, KVCacheGetFeatureStatus(session, "fuzz", "fuzz-feature", &status));
  EXPECT_EQ(-5, status);
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, false));
}

// The same rule for clients: a plain value written over a typed record
// reads back as that value, in the session and after the commit.
TEST_F(FuzzFindingsTest, PlainValueWrittenOverATypedRecordReadsBack) {
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  char serial[] = "s", display[] = "d", version[] = "1", language[] = "en";
  KVCRadavaData data = {1, serial, display, 0, version, 0, language, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(KVC_STATUS_OK, KVCacheSetRadavaData(session, "product", &data));
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCommitSession(session));

  const char* value = nullptr;
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "product", "__radava__", "plain"));
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, "product", "__radava__", &value));
  EXPECT_STREQ("plain", value);
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCommitSession(session));
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, "product", "__radava__", &value));
  EXPECT_STREQ("plain", value);
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, false));
}

}  // namespace

namespace {

// The stored-text scanner looked one byte past the end of a text that ends
// right after a start tag, when it checked for a CDATA section there.  Such
// a file is damaged: the read reports it and the file is moved aside.
TEST_F(FuzzFindingsTest, StoredTextEndingRightAfterAStartTag) {
  std::string text = std::string(kStoredText);
  text = text.substr(0, text.find("value"));  // ends with <key id="name">
  const std::string folder = root() + "/Orlyn/KVCache";
  ::mkdir((root() + "/Orlyn").c_str(), 0777);
  ::mkdir(folder.c_str(), 0777);
  KVCacheStore store;
  std::string name;
  ASSERT_EQ(KVC_STATUS_OK, store.getCacheDocFileName("settings", name));
  kvctest::writeFile(folder + "/" + name, text);

  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  const char* value = nullptr;
  EXPECT_EQ(KVC_STATUS_DAMAGED_DOCUMENT, KVCacheGetValue(session, "settings", "name", &value));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, false));
  EXPECT_FALSE(kvctest::fileExists(folder + "/" + name));
}

}  // namespace
