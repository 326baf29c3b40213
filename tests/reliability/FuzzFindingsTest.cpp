// Faults the fuzz targets found, replayed through the library's interfaces
// (the inputs themselves are kept in fuzz/regressions and replayed by
// fuzz/run).  Under AddressSanitizer each of these crashed before its fix.
#include <gtest/gtest.h>

#include <string>

#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheDocument.h"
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
// reserved id as a subdomain, deletes it and has it written again.
TEST_F(FuzzFindingsTest, SessionThatDeletesTheReservedMetaSubdomain) {
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "__KVCMeta__", "k", "v"));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheDeleteSubDomain(session, "__KVCMeta__"));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheResetCachedDocumentsTimeStamp(session));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCommitSession(session));
  char** list = nullptr;
  EXPECT_EQ(KVC_STATUS_OK, KVCacheGetAllSubDomains(session, &list));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheFreeKVStringList(session, &list));
  EXPECT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, false));
}

}  // namespace
