// A new document, values, key lists and subdomain sets.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "testutil/TestStore.h"

namespace {

using kvcdoc::childIds;
using kvcdoc::keysOf;
using kvcdoc::keyState;
using kvcdoc::load;
using kvcdoc::print;
using kvcdoc::storedText;
using kvcdoc::subState;
using kvcdoc::valueOf;

using Strings = std::vector<std::string>;

class DocumentValues : public kvctest::TestStoreRoot {};

TEST_F(DocumentValues, NewDocumentIsTheTemplateStampedWithTheCreationTime) {
  // The clock is read on both sides of the initialisation. The bounds are inclusive because time
  // counts whole seconds, and all three readings may be equal.
  long long before = static_cast<long long>(std::time(nullptr));
  KVCacheDocument document(KVC_OpCode_New);
  ASSERT_EQ(document.initNewDocument("app", "app.kvc"), KVC_STATUS_OK);
  long long after = static_cast<long long>(std::time(nullptr));

  std::string stamp = valueOf(document, kKVCMetaNodeID, kKVCTimeStampKey);
  long long time = std::stoll(stamp);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  std::string expected = kKVCDocumentTemplate;
  // The search finds the first value 1 that closes its node, and the two characters ">1" give way
  // to ">" plus the stamp. With stamp 1700000000 the text becomes ">1700000000</key></node>". A 1
  // followed by another key doesn't match, so the IsValid value stays as it is.
  expected.replace(expected.find(">1</key></node>"), 2, ">" + stamp);
  EXPECT_EQ(print(document), expected);

  // The document was constructed as New and counts as Added once initialised, while the meta node
  // and its time stamp count as Updated, because stamping changes a value the template already
  // holds.
  EXPECT_EQ(document.getOpCode(), KVC_OpCode_Added);
  EXPECT_EQ(subState(document, kKVCMetaNodeID), KVC_OpCode_Updated);
  EXPECT_EQ(keyState(document, kKVCMetaNodeID, kKVCTimeStampKey), KVC_OpCode_Updated);
  EXPECT_EQ(document.subDomainID, "app");
  EXPECT_EQ(document.cacheDocFileName, "app.kvc");
  EXPECT_EQ(document.documentFileHandle, -1);
  EXPECT_EQ(document.documentTime, 0);
}

TEST_F(DocumentValues, NewDocumentListsTheMetaKeysAndOneSubdomain) {
  auto document = kvcdoc::fresh("app");
  EXPECT_EQ(keysOf(*document, kKVCMetaNodeID), (Strings{"VERSION", "IsValid", "TimeStamp"}));
  std::set<std::string> ids;
  EXPECT_EQ(document->addAllSubDomainsToSet(ids), KVC_STATUS_OK);
  // The document's own name "app" is absent from the set: ids come from nodes in the tree, and no
  // node has been written for it yet.
  EXPECT_EQ(ids, (std::set<std::string>{"__KVCMeta__"}));
}

TEST_F(DocumentValues, SecondInitialisationIsRefused) {
  auto document = kvcdoc::fresh("app");
  // This snapshot is compared again after both refused calls, to show that neither of them altered
  // the content.
  std::string before = print(*document);
  EXPECT_EQ(document->initNewDocument("other", "other.kvc"), KVC_STATUS_ALREADY_INITIALIZED);
  // The two initialisers log slightly different texts: this one has no spaces around the hyphen,
  // the one for XML strings does. Both name the refused subdomain, not the one the document
  // already has.
  EXPECT_TRUE(kvctest::logged(KVC_LOG_WARNING, "Warn:Document is already initialized-[other]."));
  EXPECT_EQ(document->initWithXMLString("other", "other.kvc", storedText("")),
            KVC_STATUS_ALREADY_INITIALIZED);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_WARNING, "Warn:Document is already initialized - [other]."));
  EXPECT_EQ(print(*document), before);
  EXPECT_EQ(document->subDomainID, "app");
}

// Where a write puts its elements.
struct PlacementCase {
  // Also becomes part of the generated test name, so it must stay unique within the table even
  // after its punctuation is replaced.
  const char* name;
  const char* nodes;  // stored nodes after the meta node
  const char* subdomain;
  const char* key;
  const char* expectedNodes;  // the nodes after the write
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

// In each case the value written is "V". Placement follows insertion, not sorting: writing y to a
// node with x and z gives x, z, y. An existing key is changed in place, and whatever it held, such
// as the nested f element of the typed record, is replaced by the text.
const PlacementCase kPlacementCases[] = {
    {"new subdomain goes last", "<node id=\"a\"><key id=\"k\">1</key></node>", "b", "k",
     "<node id=\"a\"><key id=\"k\">1</key></node><node id=\"b\"><key id=\"k\">V</key></node>"},
    {"new key goes last in its node",
     "<node id=\"a\"><key id=\"x\">1</key><key id=\"z\">2</key></node>", "a", "y",
     "<node id=\"a\"><key id=\"x\">1</key><key id=\"z\">2</key><key id=\"y\">V</key></node>"},
    {"existing key keeps its place",
     "<node id=\"a\"><key id=\"x\">1</key><key id=\"y\">2</key><key id=\"z\">3</key></node>", "a",
     "y", "<node id=\"a\"><key id=\"x\">1</key><key id=\"y\">V</key><key id=\"z\">3</key></node>"},
    {"key without text gets one", "<node id=\"a\"><key id=\"x\" /></node>", "a", "x",
     "<node id=\"a\"><key id=\"x\">V</key></node>"},
    {"node found whatever its name", "<group id=\"a\"><entry id=\"x\">1</entry></group>", "a", "x",
     "<group id=\"a\"><entry id=\"x\">V</entry></group>"},
    {"a value replaces a typed record", "<node id=\"a\"><key id=\"r\"><f>1</f></key></node>", "a",
     "r", "<node id=\"a\"><key id=\"r\">V</key></node>"},
};

// WithParamInterface is used instead of TestWithParam because the latter brings its own
// testing::Test base, which would clash with the one from the store fixture.
class WritePlacement : public kvctest::TestStoreRoot,
                       public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(WritePlacement, PutsTheValueWhereExpected) {
  const PlacementCase& c = GetParam();
  auto document = load(storedText(c.nodes));
  ASSERT_EQ(document->setValue(c.subdomain, c.key, "V"), KVC_STATUS_OK);
  // The whole text is compared, with the default time stamp 100 on both sides, so this also shows
  // that setValue leaves the TimeStamp key alone.
  EXPECT_EQ(print(*document), storedText(c.expectedNodes));
  EXPECT_EQ(valueOf(*document, c.subdomain, c.key), "V");
}

INSTANTIATE_TEST_SUITE_P(Cases, WritePlacement, ::testing::ValuesIn(kPlacementCases),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so "new
                           // key goes last in its node" becomes "new_key_goes_last_in_its_node".
                           // The cast to unsigned char is needed because isalnum is undefined for
                           // negative char values.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(DocumentValues, ReadsGiveTextEmptyOrNotFound) {
  // The four keys differ in their first child: a text, nothing, an element and a comment. Only the
  // first yields its text; the others read as empty with an OK status, which keeps them distinct
  // from a key that doesn't exist.
  auto document = load(storedText(
      "<node id=\"a\"><key id=\"t\">text</key><key id=\"e\" /><key id=\"r\"><f>1</f></key>"
      "<key id=\"c\"><!-- note -->x</key></node>"));
  struct {
    const char* subdomain;
    const char* key;
    std::string expected;
  } cases[] = {
      {"a", "t", "text"},
      {"a", "e", ""},
      {"a", "r", ""},
      {"a", "c", ""},  // first child is no text node
      {"a", "missing", "<status 0x207>"},
      {"missing", "t", "<status 0x207>"},
      {"A", "t", "<status 0x207>"},
  };
  // The "A" row shows that subdomain ids are case sensitive, since only "a" is stored.
  for (const auto& c : cases)
    EXPECT_EQ(valueOf(*document, c.subdomain, c.key), c.expected) << c.subdomain << "/" << c.key;

  // A marker address: comparing pointers afterwards proves that a failed read doesn't write to the
  // output parameter.
  const char* untouched = "untouched";
  const char* value = untouched;
  EXPECT_EQ(document->getValue("a", "missing", &value), KVC_STATUS_NOT_FOUND);
  EXPECT_EQ(value, untouched);
  // Reading, whether it succeeds or fails, must not mark a committed document as changed.
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Committed);
  EXPECT_TRUE(kvctest::capturedLog().empty()) << "not found is reported without a message";
}

TEST_F(DocumentValues, ReadValuePointsIntoTheTreeUntilTheKeyChanges) {
  auto document = load(storedText("<node id=\"a\"><key id=\"k\">one</key></node>"));
  const char* first = nullptr;
  const char* second = nullptr;
  ASSERT_EQ(document->getValue("a", "k", &first), KVC_STATUS_OK);
  ASSERT_EQ(document->getValue("a", "k", &second), KVC_STATUS_OK);
  // Equal addresses, not just equal texts, show that repeated reads return the same stored string
  // rather than fresh copies.
  EXPECT_EQ(first, second);
  ASSERT_EQ(document->setValue("a", "k", "two"), KVC_STATUS_OK);
  // The value is fetched again after the write. The earlier pointers must not be dereferenced any
  // more, because the text they pointed to may have been replaced.
  EXPECT_EQ(valueOf(*document, "a", "k"), "two");
}

TEST_F(DocumentValues, KeyListIsInDocumentOrderAndSkipsElementsWithoutId) {
  // The ids are deliberately unsorted, so a list ordered by name would fail. The second key has no
  // id and must leave no gap or empty entry in the list.
  auto document = load(storedText(
      "<node id=\"a\"><key id=\"z\">1</key><key>no id</key><key id=\"__radava__\"><f/></key>"
      "<key id=\"b\">2</key></node><node id=\"empty\" />"));
  EXPECT_EQ(keysOf(*document, "a"), (Strings{"z", "__radava__", "b"}));
  EXPECT_EQ(keysOf(*document, "empty"), Strings{});

  // A non-null marker that is never dereferenced. On NOT_FOUND the list must stay untouched, so
  // the caller has nothing to free in that case.
  char** list = reinterpret_cast<char**>(0x1);
  EXPECT_EQ(document->getAllKeysFromSubDomain("missing", &list), KVC_STATUS_NOT_FOUND);
  EXPECT_EQ(list, reinterpret_cast<char**>(0x1));
}

TEST_F(DocumentValues, SubdomainSetHoldsEveryRootChildWithAnId) {
  auto document =
      load(storedText("<node id=\"b\" /><node id=\"a\" /><node>no id</node><node id=\"a\" /><node "
                      "id=\"__kvcps__\" />"));
  // The set starts with an entry to show that ids are added to it and nothing is cleared. The two
  // nodes with id "a" collapse into one entry, and the node without an id adds none.
  std::set<std::string> ids = {"already"};
  EXPECT_EQ(document->addAllSubDomainsToSet(ids), KVC_STATUS_OK);
  EXPECT_EQ(ids, (std::set<std::string>{"already", "__KVCMeta__", "a", "b", "__kvcps__"}));

  // The static variant works from the root element alone and must find the same ids, here in a set
  // that starts empty.
  std::set<std::string> viaRoot;
  EXPECT_EQ(KVCacheDocument::getSubDomainsFromRootElement(document->rootElement, viaRoot),
            KVC_STATUS_OK);
  EXPECT_EQ(viaRoot, (std::set<std::string>{"__KVCMeta__", "a", "b", "__kvcps__"}));
}

TEST_F(DocumentValues, RecordsAreMadeLazilyAndOncePerId) {
  auto document = load(storedText("<node id=\"a\"><key id=\"k\">1</key></node>"));
  // Loading files no record for the node; the first getSubDomainRecord call does.
  EXPECT_EQ(document->subDomainRecords.count("a"), 0u);
  KVCacheSubDomain* record = nullptr;
  ASSERT_EQ(document->getSubDomainRecord("a", &record), KVC_STATUS_OK);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->opCode, KVC_OpCode_Committed);
  EXPECT_EQ(record->nodeElement, getChildElementWithID(document->rootElement, "a"));
  KVCacheSubDomain* again = nullptr;
  ASSERT_EQ(document->getSubDomainRecord("a", &again), KVC_STATUS_OK);
  // The second request returns the very same record. This matters because the change states live
  // in it, and a second record for the same id could disagree with the first.
  EXPECT_EQ(again, record);

  KVCacheSubDomainChild* keyRecord = nullptr;
  ASSERT_EQ(document->getSubDomainChildRecord(record, "k", &keyRecord), KVC_STATUS_OK);
  ASSERT_NE(keyRecord, nullptr);
  EXPECT_EQ(keyRecord->opCode, KVC_OpCode_Committed);
  EXPECT_EQ(record->getChild("k"), keyRecord);

  // The output starts non-null, so the check shows it is actively set to null. Unlike getValue, a
  // record lookup reports a missing id as OK with a null result, so callers must test the pointer
  // as well as the status.
  KVCacheSubDomain* none = record;
  EXPECT_EQ(document->getSubDomainRecord("missing", &none), KVC_STATUS_OK);
  EXPECT_EQ(none, nullptr);
  KVCacheSubDomainChild* noKey = keyRecord;
  EXPECT_EQ(document->getSubDomainChildRecord(record, "missing", &noKey), KVC_STATUS_OK);
  EXPECT_EQ(noKey, nullptr);
  // A failed lookup must leave no trace: no entry is filed for "missing", and the subdomain still
  // has just the one child record for "k".
  EXPECT_EQ(document->subDomainRecords.count("missing"), 0u);
  EXPECT_EQ(record->children.size(), 1u);
}

TEST_F(DocumentValues, NewRecordsHoldUnattachedElements) {
  auto document = load(storedText(""));
  KVCacheSubDomain* record = nullptr;
  // The new record is only prepared here. Its element has no parent and the record isn't filed
  // under "s" until updateOpcodesWhileSetting runs below.
  ASSERT_EQ(document->getNewSubDomainRecord("s", &record), KVC_STATUS_OK);
  EXPECT_EQ(record->opCode, KVC_OpCode_New);
  EXPECT_STREQ(record->nodeElement->Value(), "node");
  EXPECT_STREQ(record->nodeElement->Attribute("id"), "s");
  EXPECT_EQ(record->nodeElement->Parent(), nullptr);
  KVCacheSubDomainChild* keyRecord = nullptr;
  ASSERT_EQ(document->getNewSubDomainChildRecord("k", &keyRecord), KVC_STATUS_OK);
  EXPECT_EQ(keyRecord->opCode, KVC_OpCode_New);
  EXPECT_STREQ(keyRecord->keyElement->Value(), "key");
  EXPECT_EQ(keyRecord->keyElement->Parent(), nullptr);
  EXPECT_EQ(document->subDomainRecords.count("s"), 0u);

  // LinkEndChild takes ownership of the text node, so the test doesn't delete it. The value has to
  // be in place before the next call, as the printed result is checked right after it.
  keyRecord->keyElement->LinkEndChild(new TiXmlText("v"));
  // This one call links both elements into the tree and files both records. The records move from
  // New to Added, while the document, which was loaded as Committed, becomes Updated.
  ASSERT_EQ(document->updateOpcodesWhileSetting("s", record, "k", keyRecord), KVC_STATUS_OK);
  EXPECT_EQ(print(*document), storedText("<node id=\"s\"><key id=\"k\">v</key></node>"));
  EXPECT_EQ(subState(*document, "s"), KVC_OpCode_Added);
  EXPECT_EQ(keyState(*document, "s", "k"), KVC_OpCode_Added);
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Updated);
}

TEST_F(DocumentValues, FileHandleIsTakenFromThePointer) {
  KVCacheDocument document(KVC_OpCode_Committed);
  // An arbitrary number; no file is opened for it.
  int handle = 17;
  EXPECT_EQ(document.setDocumentFileHandle(&handle), KVC_STATUS_OK);
  EXPECT_EQ(document.documentFileHandle, 17);
  // A null pointer is accepted and means no handle, which is stored as -1, the same value a newly
  // initialised document has.
  EXPECT_EQ(document.setDocumentFileHandle(nullptr), KVC_STATUS_OK);
  EXPECT_EQ(document.documentFileHandle, -1);
}

}  // namespace
