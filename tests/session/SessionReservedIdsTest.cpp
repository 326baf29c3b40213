// The ids that the library keeps for its own records (the meta node, the
// signature node, the features document) are refused as subdomains by every
// session function, while the features functions keep using the features
// document themselves.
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

std::vector<SessionCall> callsTakingASubdomain() {
  return {
      {"set value",
       [](KVCacheSessionRef s, const char* d) { return KVCacheSetValue(s, d, "k", "v"); }},
      {"get value",
       [](KVCacheSessionRef s, const char* d) {
         const char* value = nullptr;
         return KVCacheGetValue(s, d, "VERSION", &value);
       }},
      {"keys",
       [](KVCacheSessionRef s, const char* d) {
         char** list = nullptr;
         KVCacheStatus status = KVCacheGetAllKeysFromSubDomain(s, d, &list);
         if (status == KVC_STATUS_OK) KVCacheFreeKVStringList(s, &list);
         return status;
       }},
      {"delete subdomain",
       [](KVCacheSessionRef s, const char* d) { return KVCacheDeleteSubDomain(s, d); }},
      {"delete key", [](KVCacheSessionRef s,
                        const char* d) { return KVCacheDeleteKeyInSubDomain(s, d, "VERSION"); }},
      {"get radava data",
       [](KVCacheSessionRef s, const char* d) {
         KVCRadavaData data = {};
         return KVCacheGetRadavaData(s, d, &data);
       }},
      {"set radava data",
       [](KVCacheSessionRef s, const char* d) {
         KVCRadavaData data = {};
         return KVCacheSetRadavaData(s, d, &data);
       }},
      {"delete radava data",
       [](KVCacheSessionRef s, const char* d) { return KVCacheDeleteRadavaData(s, d); }},
      {"get installer info",
       [](KVCacheSessionRef s, const char* d) {
         asnInst_InstallerProductInfo info = {};
         return KVCacheGetASNRadavaData(s, d, &info);
       }},
      {"set installer info",
       [](KVCacheSessionRef s, const char* d) {
         asnInst_InstallerProductInfo info = {};
         return KVCacheSetASNRadavaData(s, d, &info);
       }},
      {"delete installer info",
       [](KVCacheSessionRef s, const char* d) { return KVCacheDeleteASNRadavaData(s, d); }},
      {"get features",
       [](KVCacheSessionRef s, const char* d) {
         KVCFeatures features = {nullptr};
         KVCacheStatus status = KVCacheGetFeatures(s, d, &features);
         if (status == KVC_STATUS_OK) KVCacheFreeFeatures(s, &features);
         return status;
       }},
      {"set features",
       [](KVCacheSessionRef s, const char* d) {
         KVCFeatureRecord* none[] = {nullptr};
         KVCFeatures features = {none};
         return KVCacheSetFeatures(s, d, &features);
       }},
      {"get feature",
       [](KVCacheSessionRef s, const char* d) {
         int32_t status = 0;
         return KVCacheGetFeatureStatus(s, d, "f", &status);
       }},
      {"set feature",
       [](KVCacheSessionRef s, const char* d) { return KVCacheSetFeatureStatus(s, d, "f", 1); }},
      {"delete features",
       [](KVCacheSessionRef s, const char* d) {
         return KVCacheDeleteAllFeaturesFromSubDomain(s, d);
       }},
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

TEST_F(SessionReservedIdsTest, EveryFunctionRefusesTheReservedIds) {
  const std::string featuresPath = storePath(kvcsession::fileNameOf("__kvc_features__"));
  const std::string featuresBefore = kvctest::readFile(featuresPath);
  ASSERT_FALSE(featuresBefore.empty());
  for (const SessionCall& c : callsTakingASubdomain()) {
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
