// The feature list codec: validity, the stored form, and reading single
// feature elements and whole keys written by hand.
#include <cstdlib>

#include "RecordTestSupport.h"
#include "records/FeaturesCodec.h"
#include "records/TypedRecords.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::describeFeatures;
using recordtest::FeatureListBuilder;
using recordtest::parseXml;
using recordtest::printElement;
using Strings = std::vector<std::string>;

class FeaturesCodecTest : public kvctest::TestStoreRoot {};

// Status 0 means valid and 4 invalid. A list without entries is valid, but a null featureList is
// not, and an id must be present and not empty. Repeated ids are allowed.
TEST_F(FeaturesCodecTest, ValidityOfLists) {
  FeatureListBuilder empty({});
  FeatureListBuilder good({{"a", 1}, {"b", -2}});
  FeatureListBuilder duplicates({{"a", 1}, {"a", 2}});
  FeatureListBuilder emptyId({{"a", 1}, {"", 2}});
  FeatureListBuilder nullId({{"a", 1}, {nullptr, 2}});
  KVCFeatures noList = {nullptr};
  struct Case {
    const char* label;
    const KVCFeatures* features;
    KVCacheStatus status;
  } cases[] = {
      {"empty list", empty.features(), 0},
      {"two entries", good.features(), 0},
      {"duplicate ids", duplicates.features(), 0},
      {"empty id", emptyId.features(), 4},
      {"null id", nullId.features(), 4},
      {"null featureList", &noList, 4},
      {"null features", nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clearing the log for each case ties the check below to this case: the validity test must
    // reject a list without logging.
    kvctest::clearLog();
    EXPECT_EQ(c.status, isValidFeatureList(c.features));
    EXPECT_TRUE(kvctest::capturedLog().empty());
  }
}

TEST_F(FeaturesCodecTest, WritesOneFeatureElementPerEntryReplacingTheKeyContent) {
  struct Case {
    const char* label;
    FeatureListBuilder list;
    const char* expected;
  } cases[] = {
      {"in list order with duplicates",
       FeatureListBuilder({{"z", 1}, {"a", -5}, {"z", 2147483647}}),
       "<key id=\"__features__\"><feature id=\"z\">1</feature><feature id=\"a\">-5</feature>"
       "<feature id=\"z\">2147483647</feature></key>"},
      {"empty list leaves no children", FeatureListBuilder({}), "<key id=\"__features__\" />"},
      {"ids escaped", FeatureListBuilder({{"a&b", -2147483647 - 1}}),
       "<key id=\"__features__\"><feature id=\"a&amp;b\">-2147483648</feature></key>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The key starts with an old feature and loose text. The exact comparison shows that both are
    // gone while the key's own id attribute stays. The lowest value is spelled -2147483647 - 1 in
    // the table because 2147483648 does not fit an int.
    auto xml = parseXml("<key id=\"__features__\"><feature id=\"old\">1</feature>text</key>");
    ASSERT_EQ(0u, setFeaturesDataToXML(xml->RootElement(), c.list.features()));
    EXPECT_EQ(c.expected, printElement(xml->RootElement()));
  }
}

TEST_F(FeaturesCodecTest, WriterNullArguments) {
  FeatureListBuilder list({{"a", 1}});
  KVCFeatures noList = {nullptr};
  EXPECT_EQ(1u, setFeaturesDataToXML(nullptr, list.features()));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Got Null subDomain child Element."));
  auto xml = parseXml("<key><feature id=\"kept\">1</feature></key>");
  // Both null lists give 5, while a null element gives 1. They must be refused before the old
  // children are removed, so the key still holds "kept" afterwards.
  EXPECT_EQ(5u, setFeaturesDataToXML(xml->RootElement(), nullptr));
  EXPECT_EQ(5u, setFeaturesDataToXML(xml->RootElement(), &noList));
  EXPECT_EQ("<key><feature id=\"kept\">1</feature></key>", printElement(xml->RootElement()));
}

// The number is read from the front of the text: blanks and a sign may lead and other characters
// may follow, so "+12abc" gives 12. Without a digit, as in "abc" or "-", there is no record. The
// element's name does not matter here, but its id must be present.
TEST_F(FeaturesCodecTest, ReadsOneFeatureElement) {
  struct Case {
    const char* xml;
    bool readable;
    const char* id;
    int32_t status;
  } cases[] = {
      {"<feature id=\"f\">5</feature>", true, "f", 5},
      {"<feature id=\"f\"> -5</feature>", true, "f", -5},
      {"<feature id=\"f\">+12abc</feature>", true, "f", 12},
      {"<x id=\"any name\">3</x>", true, "any name", 3},
      {"<feature id=\"f\">abc</feature>", false, nullptr, 0},
      {"<feature id=\"f\">-</feature>", false, nullptr, 0},
      {"<feature id=\"f\"></feature>", false, nullptr, 0},
      {"<feature id=\"f\"><n>1</n></feature>", false, nullptr, 0},
      {"<feature>1</feature>", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto xml = parseXml(c.xml);
    KVCFeatureRecord* record = kvcGetFeatureFromFeatureElm(xml->RootElement());
    if (!c.readable) {
      EXPECT_EQ(nullptr, record);
      continue;
    }
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ(c.id, record->featureID);
    EXPECT_EQ(c.status, record->status);
    // The caller owns the record and its id as two separate blocks from malloc. The id goes first
    // because its pointer is stored in the record.
    std::free(record->featureID);
    std::free(record);
  }
  EXPECT_EQ(nullptr, kvcGetFeatureFromFeatureElm(nullptr));
}

// One unreadable feature fails the whole key with 7, even when good ones came before it. Children
// with another name are skipped and do not count as errors.
TEST_F(FeaturesCodecTest, ReadsAKeyAsAWholeOrNotAtAll) {
  struct Case {
    const char* label;
    const char* xml;
    KVCacheStatus status;
    Strings expected;
  } cases[] = {
      {"feature elements in order, others skipped",
       "<key><feature id=\"b\">2</feature><other id=\"x\">9</other><feature id=\"a\">-1</feature>"
       "</key>",
       0,
       {"b=2", "a=-1"}},
      {"no children gives an empty list", "<key/>", 0, {}},
      {"letters fail the whole list",
       "<key><feature id=\"a\">1</feature><feature id=\"b\">no"
       "</feature></key>",
       7,
       {}},
      {"feature without id fails", "<key><feature>1</feature></key>", 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto xml = parseXml(c.xml);
    // A list on the stack serves as a marker: out must still point to it after a failed read and
    // to something else after a good one. The reader must not free what out held before, as this
    // array never came from malloc.
    KVCFeatureRecord* untouched[] = {nullptr};
    KVCFeatures out = {untouched};
    ASSERT_EQ(c.status, kvcGetFeaturesFromFeaturesXMLNode(xml->RootElement(), &out));
    if (c.status != 0) {
      EXPECT_EQ(untouched, out.featureList) << "a failed read leaves out alone";
      continue;
    }
    // A key without children must also give a list of its own, so that callers can tell "no
    // features" from "not read".
    ASSERT_NE(nullptr, out.featureList);
    EXPECT_NE(untouched, out.featureList);
    EXPECT_EQ(c.expected, describeFeatures(out));
    EXPECT_EQ(0u, kvcFreeFeatures(&out));
    // The pointer is reset, so freeing the same structure again is harmless: a null list gives 0,
    // as the FreeFeatures test shows.
    EXPECT_EQ(nullptr, out.featureList);
  }
}

// Here a missing output structure gives 1, the same as a missing element; the two are told apart
// only by the logged message. The writer gives 5 for its missing list.
TEST_F(FeaturesCodecTest, KeyReaderNullArguments) {
  KVCFeatures out = {nullptr};
  EXPECT_EQ(1u, kvcGetFeaturesFromFeaturesXMLNode(nullptr, &out));
  EXPECT_TRUE(
      kvctest::logged(KVC_LOG_INFO, "Got Null element getFeaturesDataFromXML child Element."));
  TiXmlElement key("key");
  EXPECT_EQ(1u, kvcGetFeaturesFromFeaturesXMLNode(&key, nullptr));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Got Null outFeatures getFeaturesDataFromXML."));
}

// A structure without a list has nothing to free and counts as success. Only a missing structure
// is an error, with status 5 and a warning.
TEST_F(FeaturesCodecTest, FreeFeatures) {
  KVCFeatures none = {nullptr};
  EXPECT_EQ(0u, kvcFreeFeatures(&none));
  EXPECT_EQ(5u, kvcFreeFeatures(nullptr));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_WARNING, "Warn:Invalid argument Null features passed."));
}

}  // namespace
