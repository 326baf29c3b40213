// The radava data codec: the exact stored form, round trips of extreme
// values, the required texts, and reading stored text written by hand.
#include <cstdlib>
#include <cstring>

#include "RecordTestSupport.h"
#include "records/RadavaDataCodec.h"
#include "records/TypedRecords.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::expectRadavaAllZero;
using recordtest::expectRadavaEquals;
using recordtest::parseXml;
using recordtest::printElement;
using recordtest::RadavaValues;

// Needs no members of its own: each test builds a record or a key element, passes it through the
// writer or the reader, and compares the result with text or with a RadavaValues.
class RadavaDataCodecTest : public kvctest::TestStoreRoot {};

// Gives null texts and zero numbers, the state from which a record can be filled in part and still
// be freed.
KVCRadavaData zeroRecord() {
  KVCRadavaData data;
  std::memset(&data, 0, sizeof data);
  return data;
}

TEST_F(RadavaDataCodecTest, WritesThirteenElementsInFieldOrder) {
  // The flags 7 and -1 must be stored as they are, not reduced to 1. The ends of the list show the
  // two signs of number: productID is signed and gives -7, customerID is unsigned and gives
  // 4294967295.
  RadavaValues values = {-7, "SN", "DSN", 12, "2.0", 3, "en", {1, 0, 7, -1, 0}, 4294967295u};
  KVCRadavaData data = values.record();
  TiXmlElement key("key");
  // The id is not part of the record; the writer has to leave it on the key.
  key.SetAttribute("id", "__radava__");
  ASSERT_EQ(0u, setRadavaDataToXML(&key, &data));
  EXPECT_EQ(
      "<key id=\"__radava__\"><productID>-7</productID><serialNumber>SN</serialNumber>"
      "<displaySerialNumber>DSN</displaySerialNumber><scenarioKey>12</scenarioKey>"
      "<productVersion>2.0</productVersion><platform>3</platform><language>en</language>"
      "<isEducationProduct>1</isEducationProduct><isPreReleaseProduct>0</isPreReleaseProduct>"
      "<isPointProduct>7</isPointProduct><isTryAndBuy>-1</isTryAndBuy>"
      "<isVolumeLicensed>0</isVolumeLicensed><customerID>4294967295</customerID></key>",
      printElement(&key));
}

TEST_F(RadavaDataCodecTest, RoundTripsEveryFieldOfTheExtremes) {
  for (const RadavaValues& values : recordtest::radavaExtremes()) {
    SCOPED_TRACE(::testing::PrintToString(values));
    KVCRadavaData data = values.record();
    TiXmlElement key("key");
    ASSERT_EQ(0u, setRadavaDataToXML(&key, &data));
    // Through printed text and a fresh parse, as the store does.
    auto xml = parseXml(printElement(&key));
    KVCRadavaData out = zeroRecord();
    ASSERT_EQ(0u, getRadavaDataFromXML(xml->RootElement(), &out));
    expectRadavaEquals(values, out);
    EXPECT_NE(data.serialNumber, out.serialNumber) << "the reader must hand out copies";
    // The texts in out belong to the caller, who gives them back with this call.
    EXPECT_EQ(0u, kvcFreeRadavaData(&out));
  }
}

TEST_F(RadavaDataCodecTest, ReplacesEarlierContentOfTheKey) {
  // One key held a plain value, the other an older record with an element the codec does not know.
  // Neither may leave anything behind.
  const char* earlier[] = {
      "<key id=\"__radava__\">plain text value</key>",
      "<key id=\"__radava__\"><productID>1</productID><extra>x</extra></key>",
  };
  RadavaValues values = {5, "s", "d", 0, "v", 0, "l", {0, 0, 0, 0, 0}, 9};
  KVCRadavaData data = values.record();
  for (const char* text : earlier) {
    SCOPED_TRACE(text);
    auto xml = parseXml(text);
    ASSERT_EQ(0u, setRadavaDataToXML(xml->RootElement(), &data));
    int children = 0;
    // Walks all nodes and not just the elements, so that a leftover text node is found too.
    for (TiXmlNode* n = xml->RootElement()->FirstChild(); n; n = n->NextSibling()) {
      ++children;
      EXPECT_NE(nullptr, n->ToElement()) << "only the record's elements remain";
    }
    // The flags and two of the numbers are 0 here and still get their elements, so the count does
    // not depend on the values.
    EXPECT_EQ(13, children);
    EXPECT_EQ(nullptr, xml->RootElement()->FirstChildElement("extra"));
  }
}

TEST_F(RadavaDataCodecTest, RefusesMissingRequiredTextsAndLeavesTheKeyAlone) {
  const char* kNull =
      "Got Null value in radava data elements. Either serialNumber,displaySerialNumber, "
      "language or productVersion is null.";
  const char* kEmpty =
      "Got empty string value in radava data elements. Either serialNumber,displaySerialNumber, "
      "language or productVersion is empty string.";
  // A writable array, because the record's text fields are plain char pointers and cannot take a
  // string literal.
  char empty[] = "";
  struct Case {
    const char* label;
    // The lambdas capture nothing and so convert to a function pointer. That is why the empty text
    // is handed in as an argument, even to those that do not use it.
    void (*spoil)(KVCRadavaData&, char*);
    const char* message;
  } cases[] = {
      {"null serialNumber", [](KVCRadavaData& d, char*) { d.serialNumber = nullptr; }, kNull},
      {"null displaySerialNumber", [](KVCRadavaData& d, char*) { d.displaySerialNumber = nullptr; },
       kNull},
      {"null productVersion", [](KVCRadavaData& d, char*) { d.productVersion = nullptr; }, kNull},
      {"null language", [](KVCRadavaData& d, char*) { d.language = nullptr; }, kNull},
      {"empty serialNumber", [](KVCRadavaData& d, char* e) { d.serialNumber = e; }, kEmpty},
      {"empty displaySerialNumber", [](KVCRadavaData& d, char* e) { d.displaySerialNumber = e; },
       kEmpty},
      {"empty productVersion", [](KVCRadavaData& d, char* e) { d.productVersion = e; }, kEmpty},
      {"empty language", [](KVCRadavaData& d, char* e) { d.language = e; }, kEmpty},
  };
  RadavaValues values = {1, "s", "d", 2, "v", 3, "l", {0, 0, 0, 0, 0}, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kvctest::clearLog();
    // Built again for each case, so only the one field that spoil touches is wrong.
    KVCRadavaData data = values.record();
    c.spoil(data, empty);
    auto xml = parseXml("<key id=\"__radava__\">kept</key>");
    // A null text and an empty one give the same status 4 and differ only in the message. The
    // check has to come before the key is cleared, or the old content would be lost on a refused
    // write.
    EXPECT_EQ(4u, setRadavaDataToXML(xml->RootElement(), &data));
    EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, c.message));
    EXPECT_EQ("<key id=\"__radava__\">kept</key>", printElement(xml->RootElement()));
  }
}

TEST_F(RadavaDataCodecTest, NullArgumentsOfTheWriter) {
  RadavaValues values = {1, "s", "d", 2, "v", 3, "l", {0, 0, 0, 0, 0}, 4};
  KVCRadavaData data = values.record();
  EXPECT_EQ(5u, setRadavaDataToXML(nullptr, &data));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Got Null subDomain child Element."));
  TiXmlElement key("key");
  // A missing record gives 5, whereas a record with a missing text gives 4.
  EXPECT_EQ(5u, setRadavaDataToXML(&key, nullptr));
  EXPECT_EQ(nullptr, key.FirstChild());
}

// For a failing status the expected values stay empty and the result is compared with an all-zero
// record instead.
struct StoredCase {
  const char* label;
  const char* xml;
  KVCacheStatus status;
  RadavaValues expected;  // used when status is 0
};

TEST_F(RadavaDataCodecTest, ReadsStoredTextWrittenByHand) {
  // Numbers take leading space, a sign and the digits up to the first other character: "  +8"
  // gives 8, "12abc" gives 12 and "abc" gives 0. They wrap to the field's 32 bits, so -1 becomes
  // 4294967295 in customerID and 4294967295 becomes -1 in isPointProduct. Elements that are absent
  // leave 0.
  const StoredCase cases[] = {
      {"any order, unknown element skipped",
       "<key><customerID>77</customerID><language>nl</language><unknownField>zz</unknownField>"
       "<platform>2</platform><productVersion>3.1</productVersion><scenarioKey>-4</scenarioKey>"
       "<displaySerialNumber>D-1</displaySerialNumber><serialNumber>S-1</serialNumber>"
       "<productID>99</productID><isVolumeLicensed>1</isVolumeLicensed><isTryAndBuy>-1</"
       "isTryAndBuy>"
       "<isPointProduct>7</isPointProduct><isPreReleaseProduct>0</isPreReleaseProduct>"
       "<isEducationProduct>1</isEducationProduct></key>",
       0,
       {99, "S-1", "D-1", -4, "3.1", 2, "nl", {1, 0, 7, -1, 1}, 77}},
      {"letters where numbers belong read as 0",
       "<key><platform>abc</platform><productID>12abc</productID><scenarioKey>  +8</scenarioKey>"
       "<serialNumber>s</serialNumber><displaySerialNumber>d</displaySerialNumber>"
       "<productVersion>v</productVersion><language>l</language><customerID>x1</customerID></key>",
       0,
       {12, "s", "d", 8, "v", 0, "l", {0, 0, 0, 0, 0}, 0}},
      {"customerID kept modulo 2^32",
       "<key><customerID>-1</customerID><serialNumber>s</serialNumber>"
       "<displaySerialNumber>d</displaySerialNumber><productVersion>v</productVersion>"
       "<language>l</language><isPointProduct>4294967295</isPointProduct></key>",
       0,
       {0, "s", "d", 0, "v", 0, "l", {0, 0, -1, 0, 0}, 4294967295u}},
      {"last occurrence wins",
       "<key><serialNumber>first</serialNumber><productID>1</productID><serialNumber>second"
       "</serialNumber><productID>2</productID><displaySerialNumber>d</displaySerialNumber>"
       "<productVersion>v</productVersion><language>l</language></key>",
       0,
       {2, "second", "d", 0, "v", 0, "l", {0, 0, 0, 0, 0}, 0}},
      {"text kept verbatim",
       "<key><serialNumber>  a &amp; b  </serialNumber>"
       "<displaySerialNumber>&lt;x&gt;</displaySerialNumber><productVersion>v</productVersion>"
       "<language>l</language></key>",
       0,
       {0, "  a & b  ", "<x>", 0, "v", 0, "l", {0, 0, 0, 0, 0}, 0}},
      {"empty element fails after copies were made",
       "<key><serialNumber>s</serialNumber><language>l</language><productVersion></productVersion>"
       "<displaySerialNumber>d</displaySerialNumber></key>",
       2,
       {}},
      {"element holding an element instead of text",
       "<key><productID><inner>1</inner></productID></key>",
       2,
       {}},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.label);
    kvctest::clearLog();
    auto xml = parseXml(c.xml);
    // A fresh record for each case, since the reader overwrites the pointers in it.
    KVCRadavaData out = zeroRecord();
    ASSERT_EQ(c.status, getRadavaDataFromXML(xml->RootElement(), &out));
    if (c.status == 0) {
      expectRadavaEquals(c.expected, out);
      EXPECT_EQ(0u, kvcFreeRadavaData(&out));
    } else {
      EXPECT_TRUE(
          kvctest::logged(KVC_LOG_INFO, "Got Null node name/value from the engima child Element."));
      // In the case with the empty productVersion, serialNumber and language come before the
      // error. They must not be left in the record, so after a failure the caller finds null texts
      // and nothing to free.
      expectRadavaAllZero(out);
    }
  }
}

TEST_F(RadavaDataCodecTest, UnknownElementsAreLoggedWithTheirValue) {
  // Three of the four texts that the writer insists on are absent, and the read still succeeds:
  // the reader does not require them.
  auto xml = parseXml("<key><Platform>1</Platform><serialNumber>s</serialNumber></key>");
  KVCRadavaData out = zeroRecord();
  ASSERT_EQ(0u, getRadavaDataFromXML(xml->RootElement(), &out));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "\n*** Unknown Radava Node:Platform \t value:1\n"))
      << "names are compared case-sensitively";
  // The value 1 under the wrongly cased name must not reach the field.
  EXPECT_EQ(0, out.platform);
  EXPECT_FALSE(kvctest::loggedContaining("value:s")) << "known values are not logged";
  kvcFreeRadavaData(&out);
}

TEST_F(RadavaDataCodecTest, PlainTextKeyOrNoChildrenReadsAllZero) {
  // Text directly under the key is not an element, so it is passed over. The status is 0 in both
  // cases, and the caller sees the same result as for a record of zeros.
  const char* texts[] = {"<key id=\"__radava__\">just a value</key>", "<key id=\"__radava__\"/>"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto xml = parseXml(text);
    KVCRadavaData out;
    std::memset(&out, 0x5A, sizeof out);  // whatever the caller left there is overwritten
    ASSERT_EQ(0u, getRadavaDataFromXML(xml->RootElement(), &out));
    expectRadavaAllZero(out);
  }
}

TEST_F(RadavaDataCodecTest, NullKeyElementGivesOneAndAZeroRecord) {
  KVCRadavaData out;
  // The filler leaves meaningless pointers in the text fields. The reader must overwrite them and
  // may not try to free them.
  std::memset(&out, 0x5A, sizeof out);
  // A null key element gives 1 in the reader but 5 in the writer.
  EXPECT_EQ(1u, getRadavaDataFromXML(nullptr, &out));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Got Null subDomain child Element."));
  expectRadavaAllZero(out);
}

TEST_F(RadavaDataCodecTest, FreeReleasesTheTextsOnly) {
  // Two of the four texts stay null, so the call has to cope with a record that is filled only in
  // part.
  KVCRadavaData data = zeroRecord();
  data.productID = 5;
  data.customerID = 6;
  // The texts come from malloc because kvcFreeRadavaData releases them. Three bytes hold "ab" and
  // its terminator.
  data.serialNumber = static_cast<char*>(std::malloc(3));
  std::strcpy(data.serialNumber, "ab");
  data.language = static_cast<char*>(std::malloc(2));
  std::strcpy(data.language, "l");
  ASSERT_EQ(0u, kvcFreeRadavaData(&data));
  // Setting the pointers to null is what makes the second call below harmless; without it the same
  // memory would be released twice.
  EXPECT_EQ(nullptr, data.serialNumber);
  EXPECT_EQ(nullptr, data.language);
  // The numbers stay, so a freed record is not the same as a zeroed one.
  EXPECT_EQ(5, data.productID);
  EXPECT_EQ(6u, data.customerID);
  EXPECT_EQ(0u, kvcFreeRadavaData(&data)) << "a freed record can be freed again";

  EXPECT_EQ(5u, kvcFreeRadavaData(nullptr));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_WARNING, "Warn:Invalid argument null radava passed."));
}

}  // namespace
