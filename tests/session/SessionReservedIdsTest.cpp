// The ids that the library keeps for its own records (the meta node, the
// signature node, the features document) are refused as subdomains by every
// session function that changes or deletes, while the features functions keep
// using the features document themselves; reads take them as any other
// subdomain.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/SessionTestSupport.h"

namespace {

using kvcsession::Session;

const char* const kReservedIds[] = {"__KVCMeta__", "__kvcps__", "__kvc_features__"};

struct SessionCall {
  const char* name;
  std::function<KVCacheStatus(KVCacheSessionRef, const char*)> call;
};

// Every session function that changes or deletes through a subdomain.
std::vector<SessionCall> changesThroughASubdomain() {
  return {
      {"set value",
       [](KVCacheSessionRef s, const char* d) { return KVCacheSetValue(s, d, "k", "v"); }},
      {"delete subdomain",
       [](KVCacheSessionRef s, const char* d) { return KVCacheDeleteSubDomain(s, d); }},
      {"delete key", [](KVCacheSessionRef s,
                        const char* d) { return KVCacheDeleteKeyInSubDomain(s, d, "VERSION"); }},
      {"set radava data",
       [](KVCacheSessionRef s, const char* d) {
         KVCRadavaData data = {};
         return KVCacheSetRadavaData(s, d, &data);
       }},
      {"delete radava data",
       [](KVCacheSessionRef s, const char* d) { return KVCacheDeleteRadavaData(s, d); }},
      {"set installer info",
       [](KVCacheSessionRef s, const char* d) {
         asnInst_InstallerProductInfo info = {};
         return KVCacheSetASNRadavaData(s, d, &info);
       }},
      {"delete installer info",
       [](KVCacheSessionRef s, const char* d) { return KVCacheDeleteASNRadavaData(s, d); }},
      {"set features",
       [](KVCacheSessionRef s, const char* d) {
         KVCFeatureRecord* none[] = {nullptr};
         KVCFeatures features = {none};
         return KVCacheSetFeatures(s, d, &features);
       }},
      {"set feature",
       [](KVCacheSessionRef s, const char* d) { return KVCacheSetFeatureStatus(s, d, "f", 1); }},
      {"delete features",
       [](KVCacheSessionRef s, const char* d) {
         return KVCacheDeleteAllFeaturesFromSubDomain(s, d);
       }},
  };
}

// Every session function that reads through a subdomain, with the status it
// answers for each reserved id (in the order of kReservedIds) in the store of
// the fixture: the meta node and the signature node have no file of their
// own, and the features document holds no node for any of the three ids
// ("__KVCMeta__" there is its meta node, which holds no feature list).
struct ReadCase {
  SessionCall read;
  KVCacheStatus expected[3];
};

std::vector<ReadCase> readsThroughASubdomain() {
  const KVCacheStatus noFile = KVC_STATUS_NO_STORE_FILE, none = KVC_STATUS_NOT_FOUND;
  return {
      {{"get value",
        [](KVCacheSessionRef s, const char* d) {
          const char* value = nullptr;
          return KVCacheGetValue(s, d, "VERSION", &value);
        }},
       {noFile, noFile, none}},
      {{"keys",
        [](KVCacheSessionRef s, const char* d) {
          char** list = nullptr;
          KVCacheStatus status = KVCacheGetAllKeysFromSubDomain(s, d, &list);
          if (status == KVC_STATUS_OK) KVCacheFreeKVStringList(s, &list);
          return status;
        }},
       {noFile, noFile, none}},
      {{"get radava data",
        [](KVCacheSessionRef s, const char* d) {
          KVCRadavaData data = {};
          return KVCacheGetRadavaData(s, d, &data);
        }},
       {noFile, noFile, none}},
      {{"get installer info",
        [](KVCacheSessionRef s, const char* d) {
          asnInst_InstallerProductInfo info = {};
          return KVCacheGetASNRadavaData(s, d, &info);
        }},
       {noFile, noFile, none}},
      {{"get features",
        [](KVCacheSessionRef s, const char* d) {
          KVCFeatures features = {nullptr};
          KVCacheStatus status = KVCacheGetFeatures(s, d, &features);
          if (status == KVC_STATUS_OK) KVCacheFreeFeatures(s, &features);
          return status;
        }},
       {none, none, none}},
      {{"get feature",
        [](KVCacheSessionRef s, const char* d) {
          int32_t status = 0;
          return KVCacheGetFeatureStatus(s, d, "f", &status);
        }},
       {none, none, none}},
  };
}

class SessionReservedIdsTest : public kvctest::TestStoreRoot {
 protected:
  // A store that holds a subdomain and the features document.
  void SetUp() override {
    TestStoreRoot::SetUp();
    Session session;
    ASSERT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "app", "k", "v"));
    ASSERT_EQ(KVC_STATUS_OK, KVCacheSetFeatureStatus(session, "app", "beta", 3));
    ASSERT_EQ(KVC_STATUS_OK, session.close(true));
  }
};

TEST_F(SessionReservedIdsTest, EveryChangeRefusesTheReservedIds) {
  const std::string featuresPath = storePath(kvcsession::fileNameOf("__kvc_features__"));
  const std::string featuresBefore = kvctest::readFile(featuresPath);
  ASSERT_FALSE(featuresBefore.empty());
  for (const SessionCall& c : changesThroughASubdomain()) {
    for (const char* id : kReservedIds) {
      SCOPED_TRACE(std::string(c.name) + " of " + id);
      Session session;
      kvctest::clearLog();
      EXPECT_EQ(KVC_STATUS_INVALID_ARGUMENT, c.call(session, id));
      EXPECT_TRUE(kvctest::logged(
          KVC_LOG_WARNING, std::string("Warn:Invalid argument subdomain is reserved: ") + id));
      EXPECT_EQ(KVC_STATUS_OK, session.close(true));
    }
  }
  EXPECT_EQ(featuresBefore, kvctest::readFile(featuresPath))
      << "the features document is untouched";
  for (const char* id : {"__KVCMeta__", "__kvcps__"})
    EXPECT_FALSE(kvctest::fileExists(storePath(kvcsession::fileNameOf(id)))) << id;
}

TEST_F(SessionReservedIdsTest, ReadsTakeTheReservedIdsAsAnyOtherSubdomain) {
  const std::vector<std::string> entriesBefore = kvcsession::folderEntries(storeFolder());
  const std::string featuresPath = storePath(kvcsession::fileNameOf("__kvc_features__"));
  const std::string featuresBefore = kvctest::readFile(featuresPath);
  for (const ReadCase& c : readsThroughASubdomain()) {
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(c.read.name) + " of " + kReservedIds[i]);
      Session session;
      kvctest::clearLog();
      EXPECT_EQ(c.expected[i], c.read.call(session, kReservedIds[i]));
      EXPECT_FALSE(kvctest::loggedContaining("reserved"));
      EXPECT_EQ(KVC_STATUS_OK, session.close(true));
    }
  }
  EXPECT_EQ(entriesBefore, kvcsession::folderEntries(storeFolder())) << "no file made";
  EXPECT_EQ(featuresBefore, kvctest::readFile(featuresPath)) << "the features document unchanged";
}

TEST_F(SessionReservedIdsTest, AStoredNodeOfAReservedIdReadsBack) {
  // A features document holding a node under its own id, and a file of the
  // meta node's id, as a store written by other software may hold them.
  kvcsession::writeStoreDocument(
      storeFolder(), "__kvc_features__",
      kvcsession::documentText("<node id=\"app\"><key id=\"__features__\">"
                               "<feature id=\"beta\">3</feature></key></node>"
                               "<node id=\"__kvc_features__\"><key id=\"k\">v</key></node>"));
  kvcsession::writeStoreDocument(storeFolder(), "__KVCMeta__", kvcsession::documentText(""));
  Session session;
  const char* value = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, "__kvc_features__", "k", &value));
  EXPECT_STREQ("v", value);
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, "__KVCMeta__", "TimeStamp", &value));
  EXPECT_STREQ("5", value);
  char** list = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetAllKeysFromSubDomain(session, "__KVCMeta__", &list));
  EXPECT_EQ((std::vector<std::string>{"VERSION", "IsValid", "TimeStamp"}),
            kvcsession::takeList(session, list));
  // Changes through them stay refused, and the features still read.
  EXPECT_EQ(KVC_STATUS_INVALID_ARGUMENT, KVCacheDeleteSubDomain(session, "__kvc_features__"));
  int32_t status = 0;
  EXPECT_EQ(KVC_STATUS_OK, KVCacheGetFeatureStatus(session, "app", "beta", &status));
  EXPECT_EQ(3, status);
}

TEST_F(SessionReservedIdsTest, OrdinaryIdsAndNullAndEmptyArgumentsAreCheckedAsBefore) {
  Session session;
  // Null and empty come first, with their own statuses.
  EXPECT_EQ(KVC_STATUS_NULL_ARGUMENT, KVCacheSetValue(session, "__KVCMeta__", "k", nullptr));
  EXPECT_EQ(KVC_STATUS_INVALID_ARGUMENT, KVCacheSetValue(session, "__KVCMeta__", "", "v"));
  EXPECT_FALSE(kvctest::loggedContaining("reserved"));
  // Ids that only resemble the reserved ones are ordinary subdomains.
  for (const char* id : {"__KVCMeta", "__kvcps__ ", "__KVC_FEATURES__", "x__kvc_features__"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, id, "k", "v"));
    EXPECT_EQ(KVC_STATUS_OK, KVCacheSetFeatureStatus(session, id, "f", 2));
  }
  // Reserved key ids are keys like any other: only subdomains are refused.
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "app", "__KVCMeta__", "v"));
}

TEST_F(SessionReservedIdsTest, TheFeaturesFunctionsStillUseTheFeaturesDocument) {
  {
    Session session;
    int32_t status = 0;
    EXPECT_EQ(KVC_STATUS_OK, KVCacheGetFeatureStatus(session, "app", "beta", &status));
    EXPECT_EQ(3, status);
    EXPECT_EQ(KVC_STATUS_OK, KVCacheSetFeatureStatus(session, "tool", "gamma", 4));
    EXPECT_EQ(KVC_STATUS_OK, session.close(true));
  }
  Session session;
  KVCFeatures all = {nullptr};
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetFeatures(session, nullptr, &all));
  size_t count = 0;
  while (all.featureList[count] != nullptr) ++count;
  EXPECT_EQ(2u, count);
  KVCacheFreeFeatures(session, &all);
  char** list = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheGetAllSubDomains(session, &list));
  std::vector<std::string> ids;
  for (char** p = list; *p != nullptr; ++p) ids.push_back(*p);
  KVCacheFreeKVStringList(session, &list);
  EXPECT_EQ((std::vector<std::string>{"app", "tool"}), ids);
}

}  // namespace
