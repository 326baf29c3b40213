// Listing every subdomain: the sources (store files, the features
// document, documents created in the session), what is left out, the
// order, and the files that are skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/SessionTestSupport.h"

using kvcsession::documentText;
using kvcsession::fileNameOf;
using kvcsession::Session;
using kvcsession::takeList;
using kvcsession::writeStoreDocument;

namespace {

using Ids = std::vector<std::string>;

class SessionEnumerationTest : public kvctest::TestStoreRoot {
 protected:
  void seed(const char* subdomain, const std::string& nodes) {
    writeStoreDocument(storeFolder(), subdomain, documentText(nodes));
  }
  static std::string node(const char* id) {
    return std::string("<node id=\"") + id + "\"><key id=\"k\">v</key></node>";
  }
  Ids list(KVCacheSessionRef session, KVCacheStatus expected = KVC_STATUS_OK) {
    char** out = nullptr;
    EXPECT_EQ(KVCacheGetAllSubDomains(session, &out), expected);
    if (expected == KVC_STATUS_OK) {
      EXPECT_NE(out, nullptr);
    }
    return takeList(session, out);
  }
};

TEST_F(SessionEnumerationTest, AnEmptyStoreGivesAnEmptyList) {
  kvcsession::makeFolders(storeFolder());
  Session session;
  char** out = nullptr;
  ASSERT_EQ(KVCacheGetAllSubDomains(session, &out), KVC_STATUS_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(KVCacheFreeKVStringList(session, &out), KVC_STATUS_OK);
  EXPECT_EQ(out, nullptr);
}

TEST_F(SessionEnumerationTest, AMissingStoreFolderFailsEvenWithNewSubdomains) {
  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "pending", "k", "v"), KVC_STATUS_OK);
  char** sentinel = reinterpret_cast<char**>(&sentinel);
  char** out = sentinel;
  EXPECT_EQ(KVCacheGetAllSubDomains(session, &out), KVC_STATUS_STORE_MISSING);
  EXPECT_EQ(out, sentinel);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Failed to get cache documents from kvstore."));
}

TEST_F(SessionEnumerationTest, ANullListVariableIsRefused) {
  kvcsession::makeFolders(storeFolder());
  Session session;
  kvctest::clearLog();
  EXPECT_EQ(KVCacheGetAllSubDomains(session, nullptr), KVC_STATUS_NULL_ARGUMENT);
  ASSERT_EQ(kvctest::capturedLog().size(), 1u);
  EXPECT_TRUE(
      kvctest::logged(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null."));
}

TEST_F(SessionEnumerationTest, AllSourcesMeetInOneSortedList) {
  seed("beta", node("beta"));
  seed("Alpha", node("Alpha"));
  seed("_under", node("_under"));
  // The node ids inside the files count, not the file names; nodes without
  // an id and the reserved ids never appear.
  seed("lower",
       node("lower") + node("dup") + "<node><key id=\"k\">v</key></node>" + node("__kvcps__"));
  seed("gamma", node("gamma"));
  seed("__kvc_features__", node("feat-only") + node("dup"));

  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "zeta-new", "k", "v"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheDeleteSubDomain(session, "gamma"), KVC_STATUS_OK);
  const Ids expected = {"Alpha", "_under", "beta", "dup", "feat-only", "lower", "zeta-new"};
  EXPECT_EQ(list(session), expected);

  // After the commit the deleted subdomain's file is gone and it stays
  // unlisted; the new one is listed through its file.
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_FALSE(kvctest::fileExists(storePath(fileNameOf("gamma"))));
  EXPECT_EQ(list(session), expected);
}

TEST_F(SessionEnumerationTest, FilesThatAreNotDocumentsAreSkipped) {
  seed("good", node("good"));
  const std::string folder = storeFolder();
  const std::string damagedName = fileNameOf("damaged");
  const std::string emptyName = fileNameOf("empty");
  kvctest::writeFile(folder + "/notes.txt", "text");
  kvctest::writeFile(folder + "/.kvc", "text");
  kvctest::writeFile(folder + "/abc.kvc", "text");
  kvctest::writeFile(folder + "/" + damagedName, "<KVCInfo><node id=\"damaged\">");
  kvctest::writeFile(folder + "/" + emptyName, "");
  ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);

  Session session;
  kvctest::clearLog();
  EXPECT_EQ(list(session), Ids{"good"});
  EXPECT_TRUE(kvctest::logged(KVC_LOG_WARNING,
                              "Warn:Found a document which is not created by kvcache :abc.kvc"));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_WARNING,
                              "Warn:Failed to parse the kvc document content:" + damagedName));
  // An empty file holds no subdomain: skipped without a warning or an error.
  for (const kvctest::LogLine& line : kvctest::capturedLog()) {
    if (line.text.find(emptyName) != std::string::npos) {
      EXPECT_EQ(line.level, KVC_LOG_INFO) << line.text;
    }
  }
  EXPECT_FALSE(kvctest::loggedContaining("notes.txt"));
  EXPECT_FALSE(kvctest::loggedContaining(":.kvc"));
  // Unlike a read of a value, listing leaves a damaged file where it is.
  EXPECT_TRUE(kvctest::fileExists(folder + "/" + damagedName));
}

// A file nested too deeply to be parsed safely is skipped like any damaged
// file; its nodes do not count, whatever they would name.
TEST_F(SessionEnumerationTest, FilesNestedTooDeeplyAreSkipped) {
  seed("good", node("good"));
  std::string deep = node("deep");
  std::string inner;
  for (int i = 0; i < 40000; ++i) inner += "<x>";
  for (int i = 0; i < 40000; ++i) inner += "</x>";
  deep.insert(deep.find("v</key>"), inner);
  seed("deep", deep);

  Session session;
  kvctest::clearLog();
  EXPECT_EQ(list(session), Ids{"good"});
  EXPECT_TRUE(kvctest::logged(
      KVC_LOG_WARNING, "Warn:Failed to parse the kvc document content:" + fileNameOf("deep")));
  EXPECT_TRUE(kvctest::fileExists(storeFolder() + "/" + fileNameOf("deep")));
}

}  // namespace
