// The radava and installer product info records on a document: where the
// key goes, the change states, lookups that find nothing, stored text
// written by hand, and refused writes that leave the document as it was.
#include <cstring>

#include "RecordTestSupport.h"
#include "document/KVCacheDocument.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "records/TypedRecords.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::expectRadavaAllZero;
using recordtest::expectRadavaEquals;
using recordtest::printElement;
using recordtest::RadavaValues;
using recordtest::storedDocument;

// Tests here work on one in-memory document, without a session. load puts it in the committed
// state, so a later change of state comes from the call under test. node and key then fetch the
// records whose state is checked, and text prints the tree for comparing before and after.
class RecordDocumentTest : public kvctest::TestStoreRoot {
 protected:
  // A document loaded from stored text holding nodesXml after the meta node.
  void load(const std::string& nodesXml) {
    ASSERT_EQ(0u, document.initWithXMLString("app", "app.kvc", storedDocument(nodesXml)));
    ASSERT_EQ(KVC_OpCode_Committed, document.getOpCode());
  }
  // Prints from the root element, so a comparison notices a stray node or key anywhere in the
  // document, not just under the subdomain being written.
  std::string text() const { return printElement(document.rootElement); }
  // A missing subdomain is not an error for this lookup: the status is still expected to be 0 and
  // the result is null. Tests use that to show that no node was created.
  KVCacheSubDomain* node(const char* subdomain) {
    KVCacheSubDomain* record = nullptr;
    EXPECT_EQ(0u, document.getSubDomainRecord(subdomain, &record));
    return record;
  }
  // Null means that either the node or the key is missing; a missing key also comes with status 0.
  KVCacheSubDomainChild* key(const char* subdomain, const char* id) {
    KVCacheSubDomain* record = node(subdomain);
    if (record == nullptr) return nullptr;
    KVCacheSubDomainChild* child = nullptr;
    EXPECT_EQ(0u, document.getSubDomainChildRecord(record, id, &child));
    return child;
  }

  KVCacheDocument document{KVC_OpCode_Committed};
};

// Numbers that stand close together differ (3, 4, 5), so swapped fields would be noticed. The last
// value is the largest 32-bit unsigned number, which a signed conversion would spoil.
const RadavaValues kValues = {3, "SN", "DSN", 4, "1.0", 5, "en", {7, -1, 0, 1, 7}, 4294967295u};

// Gives null text pointers as well as zero numbers, so the record holds nothing to release before
// a get fills it.
KVCRadavaData zeroRecord() {
  KVCRadavaData data;
  std::memset(&data, 0, sizeof data);
  return data;
}

TEST_F(RecordDocumentTest, RadavaOfANewSubdomainAppendsANodeWithTheKey) {
  // The "other" node is there so that the last child can be "app" only if the new node was added
  // behind it.
  load("<node id=\"other\"><key id=\"k\">v</key></node>");
  KVCRadavaData data = kValues.record();
  ASSERT_EQ(0u, kvcSetRadavaData(document, "app", &data));

  TiXmlElement* last = document.rootElement->LastChild()->ToElement();
  ASSERT_NE(nullptr, last);
  EXPECT_STREQ("app", last->Attribute("id"));
  ASSERT_NE(nullptr, last->FirstChildElement());
  EXPECT_STREQ("__radava__", last->FirstChildElement()->Attribute("id"));
  // The document already existed, so it counts as updated, while the node and key made by this
  // call count as added.
  EXPECT_EQ(KVC_OpCode_Updated, document.getOpCode());
  EXPECT_EQ(KVC_OpCode_Added, node("app")->opCode);
  EXPECT_EQ(KVC_OpCode_Added, key("app", "__radava__")->opCode);

  KVCRadavaData out = zeroRecord();
  ASSERT_EQ(0u, kvcGetRadavaData(document, "app", &out));
  expectRadavaEquals(kValues, out);
  kvcFreeRadavaData(&out);
}

TEST_F(RecordDocumentTest, RadavaReplacesAPlainValueInPlace) {
  // The plain value sits between two other keys, so a key that was removed and appended again
  // would show up in the wrong place.
  load(
      "<node id=\"app\"><key id=\"a\">1</key><key id=\"__radava__\">plain</key>"
      "<key id=\"z\">2</key></node>");
  KVCRadavaData out = zeroRecord();
  ASSERT_EQ(0u, kvcGetRadavaData(document, "app", &out))
      << "a plain value reads as an empty record";
  // All zero includes the text pointers, so out can be filled again below without a free in
  // between.
  expectRadavaAllZero(out);

  KVCRadavaData data = kValues.record();
  ASSERT_EQ(0u, kvcSetRadavaData(document, "app", &data));
  // The last child of the root is the "app" node. Its first key is "a", so the next sibling is the
  // record's key.
  TiXmlElement* second =
      document.rootElement->LastChild()->FirstChildElement()->NextSiblingElement();
  EXPECT_STREQ("__radava__", second->Attribute("id")) << "the key keeps its position";
  // ToText gives null for a node that is not text, so the key's first child must now be an element
  // of the record.
  EXPECT_EQ(nullptr, second->FirstChild()->ToText()) << "the plain text is gone";
  // Both were there before the write, so they are updated and not added, unlike in the test of a
  // new subdomain.
  EXPECT_EQ(KVC_OpCode_Updated, node("app")->opCode);
  EXPECT_EQ(KVC_OpCode_Updated, key("app", "__radava__")->opCode);

  const char* value = nullptr;
  ASSERT_EQ(0u, document.getValue("app", "z", &value));
  EXPECT_STREQ("2", value) << "other keys stay";

  // A second set replaces the whole record.
  RadavaValues second_values = {0, "x", "y", 0, "z", 0, "w", {0, 0, 0, 0, 0}, 0};
  KVCRadavaData replacement = second_values.record();
  ASSERT_EQ(0u, kvcSetRadavaData(document, "app", &replacement));
  ASSERT_EQ(0u, kvcGetRadavaData(document, "app", &out));
  expectRadavaEquals(second_values, out);
  kvcFreeRadavaData(&out);
}

TEST_F(RecordDocumentTest, ReadsThatFindNothingLeaveTheRecordAlone) {
  // The "bad" record has one usable text before the element without text, so its read fails with
  // part of the data present.
  load(
      "<node id=\"app\"><key id=\"k\">v</key></node><node id=\"bad\"><key id=\"__radava__\">"
      "<serialNumber>s</serialNumber><productVersion/></key></node>");
  struct Case {
    const char* label;
    const char* subdomain;
    KVCacheStatus status;
    KVCLogLevel level;
    const char* message;
    // Tells whether the failing call had already cleared the caller's record: true expects zeros,
    // false expects the fill pattern.
    bool touched;
  } cases[] = {
      {"no node", "missing", 0x207, KVC_LOG_INFO, "NO SubDomain with id <missing> found.", false},
      {"no radava key", "app", 0x207, KVC_LOG_WARNING,
       "Warn:NO 'radava' record found in SubDomain <app>.", false},
      {"element without text", "bad", 2, KVC_LOG_WARNING,
       "Warn:Failed to get radava data from xml Elements.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A message logged by an earlier case must not satisfy the check of this one.
    kvctest::clearLog();
    KVCRadavaData out;
    // A fill other than zero keeps a record that was cleared apart from one that was never
    // written.
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(c.status, kvcGetRadavaData(document, c.subdomain, &out));
    EXPECT_TRUE(kvctest::logged(c.level, c.message));
    if (c.touched) {
      expectRadavaAllZero(out);
    } else {
      // Filling a second record the same way lets memcmp cover all its bytes, padding included.
      KVCRadavaData pattern;
      std::memset(&pattern, 0x5A, sizeof pattern);
      EXPECT_EQ(0, std::memcmp(&pattern, &out, sizeof out)) << "out must stay untouched";
    }
  }
}

TEST_F(RecordDocumentTest, RefusedRadavaWritesLeaveTheDocumentAsItWas) {
  load("<node id=\"app\"><key id=\"k\">v</key></node>");
  const std::string before = text();
  // The record's text fields are plain char pointers, so the empty text has to be a writable array
  // and not a literal.
  char empty[] = "";
  const char* kNull =
      "Warn:Got Null value in radava data elements. Either serialNumber,displaySerialNumber, "
      "language or productVersion is null.";
  const char* kEmpty =
      "Warn:Got empty string value in radava data elements. Either "
      "serialNumber,displaySerialNumber, language or productVersion is empty string.";
  struct Case {
    const char* label;
    const char* subdomain;
    bool nullRecord;
    // A lambda that converts to a function pointer cannot capture, so the empty text is handed in
    // as the second argument. Null means that the fault lies in the call's arguments and not in
    // the record.
    void (*spoil)(KVCRadavaData&, char*);
    KVCacheStatus status;
    const char* message;
  } cases[] = {
      {"null subdomain", nullptr, false, nullptr, 5,
       "Warn:Invalid argument subdomain or radava data is null."},
      {"null record", "app", true, nullptr, 5,
       "Warn:Invalid argument subdomain or radava data is null."},
      {"empty subdomain", "", false, nullptr, 4, "Warn:Invalid argument subdomain id is empty."},
      {"null language, existing node", "app", false,
       [](KVCRadavaData& d, char*) { d.language = nullptr; }, 4, kNull},
      {"empty productVersion, new node", "fresh", false,
       [](KVCRadavaData& d, char* e) { d.productVersion = e; }, 4, kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kvctest::clearLog();
    // Built anew for each case, so that a field spoiled by one case does not reach the next.
    KVCRadavaData data = kValues.record();
    if (c.spoil) c.spoil(data, empty);
    EXPECT_EQ(c.status, kvcSetRadavaData(document, c.subdomain, c.nullRecord ? nullptr : &data));
    EXPECT_TRUE(kvctest::logged(KVC_LOG_WARNING, c.message));
    // The text shows a half-finished write, and the state below shows a document marked as changed
    // although its text is the same.
    EXPECT_EQ(before, text());
    EXPECT_EQ(KVC_OpCode_Committed, document.getOpCode());
  }
  // The refused write to "fresh" named a subdomain that did not exist, so it must not leave an
  // empty node behind.
  EXPECT_EQ(nullptr, node("fresh"));
  EXPECT_EQ(nullptr, key("app", "__radava__"));
}

TEST_F(RecordDocumentTest, InstallerInfoRoundTripsAndReadsHandWrittenText) {
  load(
      "<node id=\"app\"><key id=\"__asn_prod_info__\"><ProductIdentifier>70000"
      "</ProductIdentifier><ProductPlatforms><Control>70000</Control><FlagsLow>67305985"
      "</FlagsLow><FlagsHigh>134678021</FlagsHigh></ProductPlatforms></key></node>"
      "<node id=\"broken\"><key id=\"__asn_prod_info__\"><ProductIdentifier>1"
      "</ProductIdentifier><DeliveryMethods><FlagsHigh>letters</FlagsHigh></DeliveryMethods>"
      "</key></node>");
  asnInst_InstallerProductInfo out;
  std::memset(&out, 0x33, sizeof out);
  ASSERT_EQ(0u, kvcGetInstallerProductInfo(document, "app", &out));
  // The stored text holds no size; the reader fills in 92 once a record has been read
  // successfully.
  EXPECT_EQ(92u, out.RecordSize);
  // The field keeps the low 16 bits of the stored number: 70000 - 65536 = 4464.
  EXPECT_EQ(4464, out.ProductIdentifier);
  EXPECT_EQ(4464, out.ProductPlatforms.Control);
  // 67305985 is 0x04030201 and 134678021 is 0x08070605. With the low word first and the low byte
  // first in each word, the bytes run from 1 to 8.
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, std::memcmp(bytes, out.ProductPlatforms.FlagBytes, 8));
  // The text has no element for this field, so it reads as 0 and not as the 0x33 fill.
  EXPECT_EQ(0u, out.SeatNumber);

  std::memset(&out, 0x33, sizeof out);
  // "letters" is no number, so the read stops with 0x405. What was read before it stays in out, as
  // the 1 below shows, and a size of 0 marks the record as incomplete.
  EXPECT_EQ(0x405u, kvcGetInstallerProductInfo(document, "broken", &out));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Failed to get radava data from xml Elements."));
  EXPECT_EQ(0u, out.RecordSize);
  EXPECT_EQ(1, out.ProductIdentifier);

  for (asnInst_InstallerProductInfo info : recordtest::installerExtremes()) {
    SCOPED_TRACE(info.ProductIdentifier);
    ASSERT_EQ(0u, kvcSetInstallerProductInfo(document, "app", &info));
    // The key exists from the loaded text on, so each of these writes replaces it and none adds
    // it.
    EXPECT_EQ(KVC_OpCode_Updated, key("app", "__asn_prod_info__")->opCode);
    ASSERT_EQ(0u, kvcGetInstallerProductInfo(document, "app", &out));
    // The size held when writing does not come back; the reader reports 92 for all rows.
    info.RecordSize = 92;
    recordtest::expectInstallerEquals(info, out);
  }
}

TEST_F(RecordDocumentTest, InstallerInfoLookupsAndRefusedWrites) {
  load("<node id=\"app\"><key id=\"k\">v</key></node>");
  const std::string before = text();
  asnInst_InstallerProductInfo out;
  std::memset(&out, 0x33, sizeof out);
  // Here a missing record is logged as information, while the radava read logs it as a warning.
  // The status is the same.
  EXPECT_EQ(0x207u, kvcGetInstallerProductInfo(document, "app", &out));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "NO 'radava' record found in SubDomain <app>."));
  EXPECT_EQ(0x207u, kvcGetInstallerProductInfo(document, "none", &out));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "NO SubDomain with id <none> found."));
  EXPECT_EQ(0x33333333u, out.RecordSize) << "out untouched";

  asnInst_InstallerProductInfo info;
  std::memset(&info, 0, sizeof info);
  EXPECT_EQ(5u, kvcSetInstallerProductInfo(document, nullptr, &info));
  EXPECT_EQ(5u, kvcSetInstallerProductInfo(document, "app", nullptr));
  EXPECT_TRUE(kvctest::logged(
      KVC_LOG_WARNING,
      "Warn:Invalid argument subdomain or Inslater product (ASN Radava) data is null."));
  EXPECT_EQ(4u, kvcSetInstallerProductInfo(document, "", &info));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_WARNING, "Warn:Invalid argument subdomain id is empty."));
  // Must come before the accepted write below, which does change the document.
  EXPECT_EQ(before, text());

  ASSERT_EQ(0u, kvcSetInstallerProductInfo(document, "new", &info))
      << "all-zero records are accepted";
  ASSERT_EQ(0u, kvcGetInstallerProductInfo(document, "new", &out));
  // The record was written with a size of 0, and the read still reports 92.
  EXPECT_EQ(92u, out.RecordSize);
}

}  // namespace
