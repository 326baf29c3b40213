// Merging a session's recorded changes into the text stored now.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "DocumentTestSupport.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "testutil/TestStore.h"

namespace {

using kvcdoc::load;
using kvcdoc::print;
using kvcdoc::storedText;
using kvcdoc::valueOf;

// Replays what one session changed on top of a text that may have been stored by another since.
// The merge loads the stored text into a fresh target and applies the cached document's records:
// listed deletions come out first, then set keys overwrite the stored ones or are appended, and
// keys that were just read keep the stored value. The cached document stays as it was. Since the
// merge writes its own time stamp, the time is checked and cut out before results are compared as
// whole texts.
class DocumentMerge : public kvctest::TestStoreRoot {};

// What the commit does: a fresh target from the stored text with the cached
// document's changes applied, printed.  "<status 0x...>" on failure.
std::string merged(KVCacheDocument& cached, const std::string& stored,
                   KVCacheStatus* statusOut = nullptr) {
  // A new target for each call, so nothing from an earlier merge can leak into the result. The id
  // and file name are taken from the cached document.
  KVCacheDocument target(KVC_OpCode_Committed);
  KVCacheStatus status = target.initWithXMLStringAndMergeCachedDoc(
      cached.subDomainID.c_str(), cached.cacheDocFileName.c_str(), stored, &cached);
  // Handed out before the early return, so the caller gets the status of a failed merge too.
  if (statusOut != nullptr) *statusOut = status;
  if (status != KVC_STATUS_OK) return "<status " + std::to_string(status) + ">";
  return print(target);
}

// The merged text with its TimeStamp value replaced by "T", after checking
// that it holds the time of the merge.
std::string withoutTime(const std::string& text, long long before) {
  std::string marker = "<key id=\"TimeStamp\">";
  size_t start = text.find(marker);
  // Text without a time stamp comes back unchanged, and the caller's comparison then shows the
  // difference.
  if (start == std::string::npos) return text;
  start += marker.size();
  // The value runs from behind the marker to the next tag: in TimeStamp">1234</key> that is 1234,
  // and the result reads TimeStamp">T</key>.
  size_t end = text.find('<', start);
  long long stamp = std::stoll(text.substr(start, end - start));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, static_cast<long long>(std::time(nullptr)));
  return text.substr(0, start) + "T" + text.substr(end);
}

long long now() { return static_cast<long long>(std::time(nullptr)); }

// Serves both as the text a session loads and, where nobody else wrote in between, as the text
// stored at the merge.
const std::string kStored = storedText("<node id=\"sub\"><key id=\"k0\">v0</key></node>");

TEST_F(DocumentMerge, ChangesOfTwoSessionsAreBothKept) {
  auto sessionA = load(kStored);
  auto sessionB = load(kStored);
  ASSERT_EQ(sessionA->setValue("sub", "k1", "a"), KVC_STATUS_OK);
  ASSERT_EQ(sessionB->setValue("sub", "k2", "b"), KVC_STATUS_OK);
  long long before = now();
  std::string afterA = merged(*sessionA, kStored);
  // The second session merges into the first one's result, though it loaded before "k1" existed.
  // Writing its own tree instead would lose "k1".
  std::string afterB = merged(*sessionB, afterA);
  EXPECT_EQ(withoutTime(afterB, before),
            storedText("<node id=\"sub\"><key id=\"k0\">v0</key><key id=\"k1\">a</key>"
                       "<key id=\"k2\">b</key></node>",
                       "T"));
}

TEST_F(DocumentMerge, KeyOnlyReadKeepsTheStoredValue) {
  auto session = load(kStored);
  EXPECT_EQ(valueOf(*session, "sub", "k0"), "v0");  // makes a Committed record
  ASSERT_EQ(session->setValue("sub", "k1", "mine"), KVC_STATUS_OK);
  // Another session has changed "k0" since. The Committed record left by the read must not count
  // as a change, or the old "v0" would overwrite "theirs".
  std::string storedNow = storedText("<node id=\"sub\"><key id=\"k0\">theirs</key></node>");
  long long before = now();
  EXPECT_EQ(
      withoutTime(merged(*session, storedNow), before),
      storedText("<node id=\"sub\"><key id=\"k0\">theirs</key><key id=\"k1\">mine</key></node>",
                 "T"));
}

TEST_F(DocumentMerge, BlankValuesSurviveTheMergeOnBothSides) {
  // Stored by another session: a blank value, which this session never
  // touches, so its stored bytes must come through unchanged.
  const std::string stored = storedText(
      "<node id=\"sub\"><key id=\"k0\">v0</key><key id=\"theirs\"><![CDATA[ \n ]]></key></node>");
  auto session = load(kStored);
  // TinyXML drops text that consists of blanks alone, which is why such values are expected in
  // CDATA sections below.
  ASSERT_EQ(session->setValue("sub", "mine", "\t\t"), KVC_STATUS_OK);
  ASSERT_EQ(session->setValue("sub", "k0", "  "), KVC_STATUS_OK);
  long long before = now();
  std::string text = merged(*session, stored);
  EXPECT_EQ(withoutTime(text, before),
            storedText("<node id=\"sub\"><key id=\"k0\"><![CDATA[  ]]></key>"
                       "<key id=\"theirs\"><![CDATA[ \n ]]></key>"
                       "<key id=\"mine\"><![CDATA[\t\t]]></key></node>",
                       "T"));
  // Matching bytes are not enough: loading the merged text again must also give the blanks back.
  auto reread = load(text);
  EXPECT_EQ(valueOf(*reread, "sub", "k0"), "  ");
  EXPECT_EQ(valueOf(*reread, "sub", "theirs"), " \n ");
  EXPECT_EQ(valueOf(*reread, "sub", "mine"), "\t\t");
}

TEST_F(DocumentMerge, ChangedKeyOverwritesTheStoredValue) {
  auto session = load(kStored);
  ASSERT_EQ(session->setValue("sub", "k0", "mine"), KVC_STATUS_OK);
  // The stored "k0" now stands second. The merge finds it by id and changes its value where it
  // stands.
  std::string storedNow =
      storedText("<node id=\"sub\"><key id=\"x\">1</key><key id=\"k0\">theirs</key></node>");
  long long before = now();
  EXPECT_EQ(
      withoutTime(merged(*session, storedNow), before),
      storedText("<node id=\"sub\"><key id=\"x\">1</key><key id=\"k0\">mine</key></node>", "T"));
}

TEST_F(DocumentMerge, ChangedKeyDeletedMeanwhileIsWrittenAgain) {
  auto session = load(kStored);
  ASSERT_EQ(session->setValue("sub", "k0", "mine"), KVC_STATUS_OK);
  // The other session deleted "k0", so there is nothing to overwrite; the change wins over that
  // deletion and the key is appended.
  std::string storedNow = storedText("<node id=\"sub\"><key id=\"x\">1</key></node>");
  long long before = now();
  EXPECT_EQ(
      withoutTime(merged(*session, storedNow), before),
      storedText("<node id=\"sub\"><key id=\"x\">1</key><key id=\"k0\">mine</key></node>", "T"));
}

TEST_F(DocumentMerge, KeyDeletedThenSetMovesBehindTheStoredKeys) {
  std::string stored = storedText(
      "<node id=\"sub\"><key id=\"a\">1</key><key id=\"b\">2</key><key id=\"c\">3</key></node>");
  auto session = load(stored);
  ASSERT_EQ(session->deleteKeyInSubDomain("sub", "a"), KVC_STATUS_OK);
  ASSERT_EQ(session->setValue("sub", "a", "new"), KVC_STATUS_OK);
  long long before = now();
  // The listed deletion takes the stored "a" out before the new one is added, so it ends up last.
  // A plain change would have kept it in first place.
  EXPECT_EQ(withoutTime(merged(*session, stored), before),
            storedText("<node id=\"sub\"><key id=\"b\">2</key><key id=\"c\">3</key>"
                       "<key id=\"a\">new</key></node>",
                       "T"));
}

TEST_F(DocumentMerge, NewNodesAndKeysAreAppendedInByteOrder) {
  auto session = load(kStored);
  // Set in an order unlike the expected one. Bytes decide: B (0x42), a (0x61), b (0x62), then
  // 0xc3, which must compare as unsigned to come last. For the keys it is Y (0x59), _ (0x5f), y
  // (0x79), z (0x7a).
  for (const char* subdomain : {"b", "a", "B", "\xc3\xa9"})
    ASSERT_EQ(session->setValue(subdomain, "k", subdomain), KVC_STATUS_OK);
  for (const char* key : {"z", "y", "Y", "_"})
    ASSERT_EQ(session->setValue("sub", key, key), KVC_STATUS_OK);
  long long before = now();
  EXPECT_EQ(withoutTime(merged(*session, kStored), before),
            storedText("<node id=\"sub\"><key id=\"k0\">v0</key><key id=\"Y\">Y</key>"
                       "<key id=\"_\">_</key><key id=\"y\">y</key><key id=\"z\">z</key></node>"
                       "<node id=\"B\"><key id=\"k\">B</key></node>"
                       "<node id=\"a\"><key id=\"k\">a</key></node>"
                       "<node id=\"b\"><key id=\"k\">b</key></node>"
                       "<node id=\"\xc3\xa9\"><key id=\"k\">\xc3\xa9</key></node>",
                       "T"));
}

TEST_F(DocumentMerge, DeletionsReachTheStoredText) {
  std::string stored = storedText(
      "<node id=\"sub\"><key id=\"a\">1</key><key id=\"b\">2</key></node>"
      "<node id=\"other\"><key id=\"o\">1</key></node>");
  auto session = load(stored);
  ASSERT_EQ(session->deleteKeyInSubDomain("sub", "a"), KVC_STATUS_OK);
  ASSERT_EQ(session->deleteSubDomain("other"), KVC_STATUS_OK);
  // "c" and "p" arrived after the session had loaded. Deleting the key "a" leaves "c" alone, but
  // deleting the subdomain "other" takes "p" with it, although the session never saw it.
  std::string storedNow = storedText(
      "<node id=\"sub\"><key id=\"a\">1</key><key id=\"b\">2</key><key id=\"c\">3</key></node>"
      "<node id=\"other\"><key id=\"o\">1</key><key id=\"p\">2</key></node>");
  long long before = now();
  EXPECT_EQ(withoutTime(merged(*session, storedNow), before),
            storedText("<node id=\"sub\"><key id=\"b\">2</key><key id=\"c\">3</key></node>", "T"));
}

TEST_F(DocumentMerge, SubdomainDeletedAndAbsentIsReportedAndIgnored) {
  // "gone" exists in the text the session loads but not in the one it merges into, so the deletion
  // finds nothing there. That must not fail the merge.
  std::string stored =
      storedText("<node id=\"sub\"><key id=\"k0\">v0</key></node><node id=\"gone\" />");
  auto session = load(stored);
  ASSERT_EQ(session->deleteSubDomain("gone"), KVC_STATUS_OK);
  long long before = now();
  EXPECT_EQ(withoutTime(merged(*session, kStored), before),
            storedText("<node id=\"sub\"><key id=\"k0\">v0</key></node>", "T"));
  EXPECT_TRUE(
      kvctest::logged(KVC_LOG_INFO, "gone: No subdomain found, assuming it is already deleted."));
}

TEST_F(DocumentMerge, DeletedThenRecreatedSubdomainReplacesTheStoredNode) {
  std::string stored =
      storedText("<node id=\"sub\"><key id=\"k0\">v0</key><key id=\"k1\">v1</key></node>");
  auto session = load(stored);
  ASSERT_EQ(session->deleteSubDomain("sub"), KVC_STATUS_OK);
  // Only "k1" is set again. If the stored node were updated instead of dropped, "k0" would survive
  // the deletion.
  ASSERT_EQ(session->setValue("sub", "k1", "fresh"), KVC_STATUS_OK);
  long long before = now();
  EXPECT_EQ(withoutTime(merged(*session, stored), before),
            storedText("<node id=\"sub\"><key id=\"k1\">fresh</key></node>", "T"));
}

TEST_F(DocumentMerge, VersionOneStoredTextIsUpgraded) {
  auto session = load(kStored);
  ASSERT_EQ(session->setValue("sub", "k1", "v"), KVC_STATUS_OK);
  // The stored text is upgraded while the target loads, before the session's changes go in, so old
  // text needs no step of its own.
  std::string versionOne =
      "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">1</key></node>"
      "<node id=\"sub\"><key id=\"k0\">v0</key></node></KVCInfo>";
  long long before = now();
  EXPECT_EQ(
      withoutTime(merged(*session, versionOne), before),
      "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key id=\"TimeStamp\">T</key>"
      "<key id=\"IsValid\">1</key></node><node id=\"sub\"><key id=\"k0\">v0</key>"
      "<key id=\"k1\">v</key></node></KVCInfo>");
}

TEST_F(DocumentMerge, TimeStampIsTheMergeTimeNotTheSessionTime) {
  auto session = load(kStored);
  long long old = 5;
  // Changes the meta node in the session. If that 5 reached the result, the lower bound in
  // withoutTime would fail.
  ASSERT_EQ(session->setDocumentTime(old), KVC_STATUS_OK);
  long long before = now();
  std::string text = merged(*session, kStored);
  EXPECT_EQ(withoutTime(text, before),
            storedText("<node id=\"sub\"><key id=\"k0\">v0</key></node>", "T"));
}

// A typed record: a key whose content is elements.
void setRecord(KVCacheDocument& document, const char* subdomain, const char* key,
               const char* elementsXml) {
  KVCacheSubDomain* record = nullptr;
  // OK with a null record means that there is none yet, so status and pointer are both looked at.
  // A failing ASSERT leaves this helper only, not the calling test.
  ASSERT_EQ(document.getSubDomainRecord(subdomain, &record), KVC_STATUS_OK);
  if (record == nullptr) {
    ASSERT_EQ(document.getNewSubDomainRecord(subdomain, &record), KVC_STATUS_OK);
  }
  KVCacheSubDomainChild* keyRecord = nullptr;
  ASSERT_EQ(document.getSubDomainChildRecord(record, key, &keyRecord), KVC_STATUS_OK);
  if (keyRecord == nullptr) {
    ASSERT_EQ(document.getNewSubDomainChildRecord(key, &keyRecord), KVC_STATUS_OK);
  }
  // The children are linked at the end below, so without this the former content would stay in
  // front of them.
  keyRecord->keyElement->Clear();
  TiXmlDocument parsed;
  // The wrapper gives the parser a single root, so elementsXml may hold several elements in a row.
  parsed.Parse((std::string("<r>") + elementsXml + "</r>").c_str(), nullptr,
               TIXML_ENCODING_UNKNOWN);
  // Clone makes a deep copy, needed because parsed deletes its own elements when the function
  // ends. The loop visits elements only, so top-level text or comments are left out, while
  // comments inside an element are copied with it.
  for (TiXmlElement* e = parsed.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
    keyRecord->keyElement->LinkEndChild(e->Clone());
  // Comes last because it records the change; the merge goes by these records.
  ASSERT_EQ(document.updateOpcodesWhileSetting(subdomain, record, key, keyRecord), KVC_STATUS_OK);
}

TEST_F(DocumentMerge, TypedRecordReplacesTheStoredChildElementsEntirely) {
  // The stored key has text and three elements that the new record lacks. None may remain: the
  // content is replaced as a whole, not matched element by element, while the key keeps its place
  // before "k0".
  std::string stored = storedText(
      "<node id=\"sub\"><key id=\"__radava__\">old text<x>9</x><y /><z>8</z></key>"
      "<key id=\"k0\">v0</key></node>");
  auto session = load(stored);
  setRecord(*session, "sub", "__radava__",
            "<a id=\"1\" x=\"&lt;q&gt;\">1</a><b><c>2</c><!-- n --><d /></b>");
  long long before = now();
  EXPECT_EQ(withoutTime(merged(*session, stored), before),
            storedText("<node id=\"sub\"><key id=\"__radava__\"><a id=\"1\" x=\"&lt;q&gt;\">1</a>"
                       "<b><c>2</c><!-- n --><d /></b></key>"
                       "<key id=\"k0\">v0</key></node>",
                       "T"));
}

TEST_F(DocumentMerge, NewTypedRecordInANewNodeIsCopied) {
  auto session = load(kStored);
  // Neither the node nor the key exists in the stored text, so the merge has to create both and
  // copy the elements below them.
  setRecord(*session, "fresh", "__features__", "<f id=\"1\">on</f>");
  long long before = now();
  EXPECT_EQ(
      withoutTime(merged(*session, kStored), before),
      storedText("<node id=\"sub\"><key id=\"k0\">v0</key></node>"
                 "<node id=\"fresh\"><key id=\"__features__\"><f id=\"1\">on</f></key></node>",
                 "T"));
}

TEST_F(DocumentMerge, MissingFileStartsFromTheTemplate) {
  auto session = kvcdoc::fresh("sub");
  ASSERT_EQ(session->setValue("sub", "k", "v"), KVC_STATUS_OK);
  long long before = now();
  std::string text = merged(*session, kKVCDocumentTemplate);
  std::string expected = kKVCDocumentTemplate;
  // Swaps the two characters ">1" for ">T", as withoutTime does with the real stamp. This relies
  // on the time stamp being the last key of the meta node, with the value 1.
  expected.replace(expected.find(">1</key></node>"), 2, ">T");
  // The new node goes right before the closing root tag, so the template must end with that tag
  // and have nothing behind it.
  expected.insert(expected.size() - std::string("</KVCInfo>").size(),
                  "<node id=\"sub\"><key id=\"k\">v</key></node>");
  EXPECT_EQ(withoutTime(text, before), expected);
}

TEST_F(DocumentMerge, CachedDocumentIsNotChanged) {
  auto session = load(kStored);
  ASSERT_EQ(session->setValue("sub", "k1", "a"), KVC_STATUS_OK);
  ASSERT_EQ(session->deleteKeyInSubDomain("sub", "k0"), KVC_STATUS_OK);
  std::string before = print(*session);
  // The result is ignored; what counts is that the session still holds its tree, states and
  // deleted ids, so the same changes can be merged again.
  merged(*session, storedText("<node id=\"sub\"><key id=\"z\">1</key></node>"));
  EXPECT_EQ(print(*session), before);
  EXPECT_EQ(session->getOpCode(), KVC_OpCode_Updated);
  EXPECT_EQ(kvcdoc::keyState(*session, "sub", "k1"), KVC_OpCode_Added);
  EXPECT_EQ(session->subDomainRecords.at("sub")->deletedKeys.count("k0"), 1u);
}

TEST_F(DocumentMerge, StoredTextThatCannotBeLoadedStopsTheMerge) {
  auto session = load(kStored);
  ASSERT_EQ(session->setValue("sub", "k1", "a"), KVC_STATUS_OK);
  // The statuses are those of a plain load, passed on by the merge unchanged.
  const struct {
    std::string stored;
    KVCacheStatus status;
  } cases[] = {
      {"<KVCInfo><node>", KVC_STATUS_DAMAGED_DOCUMENT},
      {"<KVCInfo><node id=\"sub\" /></KVCInfo>", KVC_STATUS_NOT_FOUND},
      {storedText("", "12a"), KVC_STATUS_INVALID_STORED_VALUE},
      {"", KVC_STATUS_BAD_DOCUMENT_ARGUMENT},
  };
  for (const auto& c : cases) {
    KVCacheStatus status = KVC_STATUS_OK;
    merged(*session, c.stored, &status);
    EXPECT_EQ(status, c.status) << c.stored;
  }
  // The log is not cleared between the cases, so each message has to come from at least one of
  // them.
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO,
                              "Failed to init the document with xml string present in the disk."));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "updatedCachedDoc invalid arguements."));
}

TEST_F(DocumentMerge, MergeArgumentsAreChecked) {
  auto session = load(kStored);
  // Shared by all three calls: each is refused before the target is touched, which the null
  // xmlDocument at the end confirms.
  KVCacheDocument target(KVC_OpCode_Committed);
  EXPECT_EQ(target.initWithXMLStringAndMergeCachedDoc(nullptr, "f", kStored, session.get()),
            KVC_STATUS_BAD_DOCUMENT_ARGUMENT);
  EXPECT_EQ(target.initWithXMLStringAndMergeCachedDoc("sub", nullptr, kStored, session.get()),
            KVC_STATUS_BAD_DOCUMENT_ARGUMENT);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "updatedCachedDoc invalid arguements."));
  // A missing cached document has its own message but the same status as the other bad arguments.
  EXPECT_EQ(target.initWithXMLStringAndMergeCachedDoc("sub", "f", kStored, nullptr),
            KVC_STATUS_BAD_DOCUMENT_ARGUMENT);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "updatedCachedDoc is NULL can't merge the documents."));
  EXPECT_EQ(target.xmlDocument, nullptr);
}

TEST_F(DocumentMerge, PrintingNeedsAnInitialisedDocument) {
  KVCacheDocument empty(KVC_OpCode_New);
  // Filled beforehand to show that a failed print leaves the caller's string alone instead of
  // emptying it.
  std::string text = "untouched";
  EXPECT_EQ(empty.printStored(text), KVC_STATUS_PRINT_FAILED);
  EXPECT_EQ(text, "untouched");
  auto document = load(kKVCDocumentTemplate);
  EXPECT_EQ(print(*document), kKVCDocumentTemplate);
}

}  // namespace
