// Features on the features document: lists per subdomain and across all
// subdomains, single features, stored text written by hand, deletion, and
// refused writes.
#include "RecordTestSupport.h"
#include "document/KVCacheDocument.h"
#include "document/KVCacheSubDomain.h"
#include "records/TypedRecords.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::describeFeatures;
using recordtest::FeatureListBuilder;
using recordtest::printElement;
using recordtest::storedDocument;
using Strings = std::vector<std::string>;

// Holds one features document in memory. A test fills it with load, calls the kvc functions on it,
// and then reads the outcome back through list or as printed text. The document starts with the
// operation code Committed, so a test can tell from getOpCode whether a call marked it as changed.
class FeaturesDocumentTest : public kvctest::TestStoreRoot {
 protected:
  void load(const std::string& nodesXml) {
    // A failed ASSERT returns from load only, so the calling test goes on with whatever the
    // document holds.
    ASSERT_EQ(0u,
              document.initWithXMLString("__kvc_features__", "f.kvc", storedDocument(nodesXml)));
  }
  std::string text() const { return printElement(document.rootElement); }
  // The list of subdomain (or of all subdomains for null), or the status.
  Strings list(const char* subdomain, KVCacheStatus expected = 0) {
    // The list starts as null so that describing and freeing it below have a defined value to work
    // on when the read fails.
    KVCFeatures out = {nullptr};
    KVCacheStatus status =
        subdomain ? kvcGetFeatures(document, subdomain, &out) : kvcGetAllFeatures(document, &out);
    // EXPECT is needed here because ASSERT cannot be used in a function that returns a value. It
    // also lets the list be freed after a mismatch.
    EXPECT_EQ(expected, status);
    Strings described = describeFeatures(out);
    kvcFreeFeatures(&out);
    return described;
  }

  // GoogleTest builds a new fixture for each test, so no test sees the nodes written by another.
  KVCacheDocument document{KVC_OpCode_Committed};
};

// b.app stands before a.app so that document order differs from alphabetical order. c.app holds
// feature texts that are not plain numbers, and d.app has a key but no features record.
const char kStored[] =
    "<node id=\"b.app\"><key id=\"k\">plain</key><key id=\"__features__\"><feature id=\"x\">1"
    "</feature><feature id=\"y\">-2</feature></key></node>"
    "<node id=\"a.app\"><key id=\"__features__\"><feature id=\"x\">3</feature></key></node>"
    "<node id=\"c.app\"><key id=\"__features__\"><feature id=\"word\">on</feature>"
    "<feature id=\"num\">12abc</feature><feature id=\"blank\"></feature></key></node>"
    "<node id=\"d.app\"><key id=\"other\">v</key></node>";

TEST_F(FeaturesDocumentTest, ReadsListsSingleFeaturesAndAllSubdomains) {
  // Keeps only b.app and a.app. With c.app in the document, the read over all subdomains would
  // fail with 7, as the next test shows.
  load(std::string(kStored).substr(0, std::string(kStored).find("<node id=\"c.app\"")));
  EXPECT_EQ(Strings({"x=1", "y=-2"}), list("b.app"));
  EXPECT_EQ(Strings({"x=3"}), list("a.app"));
  // The lists are joined without sorting or merging: both features of b.app come first, then x of
  // a.app as a second entry with the same id.
  EXPECT_EQ(Strings({"x=1", "y=-2", "x=3"}), list(nullptr)) << "document order, ids repeated";

  // Starts at a value that is not stored, so -2 can only come from the call.
  int32_t status = 99;
  ASSERT_EQ(0u, kvcGetFeature(document, "b.app", "y", &status));
  EXPECT_EQ(-2, status);
}

TEST_F(FeaturesDocumentTest, HandWrittenTextsThatDoNotReadAsNumbers) {
  load(kStored);
  kvctest::clearLog();
  EXPECT_EQ(Strings(), list("c.app", 7)) << "a list read fails as a whole";
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Failed to get radava data from xml Elements."));
  // One subdomain that cannot be read spoils the read over all of them; the good features of b.app
  // and a.app are not handed out either.
  EXPECT_EQ(Strings(), list(nullptr, 7));

  // A single read is more lenient than a list read. It takes the leading digits, so "12abc" gives
  // 12 and "on" gives 0, both with status 0. An element without text gives 0x405 and leaves the
  // caller's 77 in place.
  struct Case {
    const char* feature;
    KVCacheStatus status;
    int32_t value;
  } cases[] = {{"word", 0, 0}, {"num", 0, 12}, {"blank", 0x405, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature);
    // Set anew in each round, because the blank case must find its own starting value untouched.
    int32_t value = 77;
    EXPECT_EQ(c.status, kvcGetFeature(document, "c.app", c.feature, &value));
    EXPECT_EQ(c.value, value);
  }
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Got null value for the feature data."));
}

TEST_F(FeaturesDocumentTest, LookupsThatFindNothing) {
  load(kStored);
  // All three kinds of miss share the status 0x207, so only the log message tells them apart. The
  // last case asks b.app for "X" while "x" is stored, which shows that ids are compared with case.
  struct Case {
    const char* subdomain;
    const char* feature;  // null: list read
    const char* message;
  } cases[] = {
      {"none", nullptr, "NO SubDomain with id <none> found."},
      {"d.app", nullptr, "NO 'features' record found in SubDomain <d.app>."},
      {"none", "x", "NO SubDomain with id <none> found."},
      {"d.app", "x", "NO 'features' record found in SubDomain <d.app>."},
      {"b.app", "X", "NO Feature with id <X> found in subdomain <b.app>."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subdomain) + "/" + (c.feature ? c.feature : "(list)"));
    // The same message is expected in more than one case, so an entry left from an earlier round
    // would hide a missing one.
    kvctest::clearLog();
    if (c.feature) {
      int32_t value = 77;
      EXPECT_EQ(0x207u, kvcGetFeature(document, c.subdomain, c.feature, &value));
      EXPECT_EQ(77, value);
    } else {
      // The status is checked inside list; the returned strings are of no interest here.
      list(c.subdomain, 0x207);
    }
    EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, c.message));
  }
}

TEST_F(FeaturesDocumentTest, WritesListsAndSingleFeatures) {
  load("<node id=\"b.app\"><key id=\"k\">plain</key></node>");
  // The id "one" is given twice on purpose: writing a list keeps duplicates and their order.
  FeatureListBuilder features({{"one", 1}, {"two", 2}, {"one", 3}});
  ASSERT_EQ(0u, kvcSetFeatures(document, "b.app", features.features()));
  EXPECT_EQ(KVC_OpCode_Updated, document.getOpCode());
  EXPECT_EQ(Strings({"one=1", "two=2", "one=3"}), list("b.app"));
  int32_t value = 0;
  ASSERT_EQ(0u, kvcGetFeature(document, "b.app", "one", &value));
  EXPECT_EQ(1, value) << "the first of two equal ids answers";

  // Changes the stored "two" in place, while "three" in the next call is not there yet and is
  // appended. Its value is the largest int32_t.
  ASSERT_EQ(0u, kvcSetFeature(document, "b.app", "two", -5));
  ASSERT_EQ(0u, kvcSetFeature(document, "b.app", "three", 2147483647));
  EXPECT_EQ(Strings({"one=1", "two=-5", "one=3", "three=2147483647"}), list("b.app"))
      << "an existing feature keeps its place, a new one goes last";

  // Neither the node nor its features key exists yet, so this one call has to create both. The
  // smallest int32_t is written as a subtraction because 2147483648 does not fit in an int.
  ASSERT_EQ(0u, kvcSetFeature(document, "new.app", "f", -2147483647 - 1));
  EXPECT_EQ(Strings({"f=-2147483648"}), list("new.app"));

  FeatureListBuilder none({});
  // A list without entries is a valid write, unlike a null list, which is refused with 5. The
  // features key stays, so the following list read succeeds with nothing in it instead of giving
  // 0x207.
  ASSERT_EQ(0u, kvcSetFeatures(document, "b.app", none.features()));
  EXPECT_EQ(Strings(), list("b.app"));
  // The path passes over the root's first child to the node of b.app, then over the key "k" to the
  // features key.
  EXPECT_EQ(nullptr, document.rootElement->FirstChildElement()
                         ->NextSiblingElement()
                         ->FirstChildElement()
                         ->NextSiblingElement()
                         ->FirstChild())
      << "the features key is left without children";
  // The plain key beside the features must survive all the writes to its node.
  const char* plain = nullptr;
  ASSERT_EQ(0u, document.getValue("b.app", "k", &plain));
  EXPECT_STREQ("plain", plain);
}

TEST_F(FeaturesDocumentTest, DeletingAllFeaturesOfASubdomain) {
  load(kStored);
  ASSERT_EQ(0u, kvcDeleteAllFeaturesFromSubDomain(document, "b.app"));
  // Deletion removes the record itself, so reading it and deleting it again both give 0x207.
  // Storing an empty list would have left a readable record.
  list("b.app", 0x207);
  EXPECT_EQ(0x207u, kvcDeleteAllFeaturesFromSubDomain(document, "b.app"));
  EXPECT_EQ(Strings({"x=3"}), list("a.app"));
}

TEST_F(FeaturesDocumentTest, RefusedWritesLeaveTheDocumentAsItWas) {
  load(kStored);
  const std::string before = text();
  FeatureListBuilder good({{"a", 1}});
  // The valid entry comes first, so a writer that stored entries while still checking them would
  // leave a=1 behind and change the text.
  FeatureListBuilder emptyId({{"a", 1}, {"", 2}});
  FeatureListBuilder nullId({{nullptr, 2}});
  KVCFeatures noList = {nullptr};
  // Null arguments give 5; empty or unusable ids give 4. The last case names a subdomain that does
  // not exist, to show that no node is created before the list is checked.
  struct Case {
    const char* label;
    const char* subdomain;
    const KVCFeatures* features;
    KVCacheStatus status;
    const char* message;
  } cases[] = {
      {"null subdomain", nullptr, good.features(), 5,
       "Invalid argument subdomain or key or value is null."},
      {"null features", "b.app", nullptr, 5, "Invalid argument subdomain or key or value is null."},
      {"null featureList", "b.app", &noList, 5,
       "Invalid argument subdomain or key or value is null."},
      {"empty subdomain", "", good.features(), 4, "Invalid argument subdomain is empty."},
      {"empty id, existing node", "b.app", emptyId.features(), 4, "Invalid features list."},
      {"null id, new node", "fresh", nullId.features(), 4, "Invalid features list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kvctest::clearLog();
    EXPECT_EQ(c.status, kvcSetFeatures(document, c.subdomain, c.features));
    EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, c.message));
    // Comparing the whole printed document catches stray nodes and keys as well as changed values.
    EXPECT_EQ(before, text());
  }
  struct SingleCase {
    const char* subdomain;
    const char* feature;
    KVCacheStatus status;
    const char* message;
  } singles[] = {
      {nullptr, "f", 5, "Invalid argument subdomain or key or value is null."},
      {"b.app", nullptr, 5, "Invalid argument subdomain or key or value is null."},
      {"", "f", 4, "Invalid argument SubdomainID or FeatureID is empty."},
      {"b.app", "", 4, "Invalid argument SubdomainID or FeatureID is empty."},
  };
  for (const SingleCase& c : singles) {
    kvctest::clearLog();
    EXPECT_EQ(c.status, kvcSetFeature(document, c.subdomain, c.feature, 1));
    EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, c.message));
    EXPECT_EQ(before, text());
  }
  // The text alone would not show a document that was wrongly marked as changed, so the operation
  // code is checked too.
  EXPECT_EQ(KVC_OpCode_Committed, document.getOpCode());
  KVCacheSubDomain* fresh = nullptr;
  // A missing subdomain is no error for this call: the status is 0 and the pointer is null, so the
  // pointer has to be checked.
  ASSERT_EQ(0u, document.getSubDomainRecord("fresh", &fresh));
  EXPECT_EQ(nullptr, fresh);
}

}  // namespace
