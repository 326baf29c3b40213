// Loading stored text: damaged text, the meta node, versions and time stamps.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

#include "DocumentTestSupport.h"
#include "document/KVCacheIds.h"
#include "support/XmlNesting.h"
#include "testutil/TestStore.h"

namespace {

using kvcdoc::keysOf;
using kvcdoc::print;
using kvcdoc::storedText;
using kvcdoc::valueOf;
using Strings = std::vector<std::string>;

// Feeds texts to the loader and checks the status, the log and the state the document is left in.
// Loading runs in steps, and a failing one ends it: the text must be non-empty and parse within
// the nesting bound, the meta node must give a version, with version 1 upgraded on the spot, and
// the time stamp must consist of digits. A plain load leaves the document Committed, an upgrade
// leaves it Updated. Other tests write the version and the time through the document and read them
// back.
class DocumentLoading : public kvctest::TestStoreRoot {};

// Returns the status unchecked, since many callers expect a failure. The id "sub" given here is
// the one quoted in the expected messages.
KVCacheStatus tryLoad(KVCacheDocument& document, const std::string& text) {
  return document.initWithXMLString("sub", "sub.kvc", text);
}

TEST_F(DocumentLoading, LoadedDocumentIsCommittedWithItsTime) {
  KVCacheDocument document(KVC_OpCode_Committed);
  std::string text = storedText("<node id=\"sub\"><key id=\"k\">v</key></node>", "1234");
  ASSERT_EQ(tryLoad(document, text), KVC_STATUS_OK);
  EXPECT_EQ(document.getOpCode(), KVC_OpCode_Committed);
  EXPECT_EQ(document.documentTime, 1234);
  EXPECT_EQ(document.subDomainID, "sub");
  EXPECT_EQ(document.cacheDocFileName, "sub.kvc");
  // Loading and printing give back the same bytes, so a load by itself changes nothing in the
  // stored text.
  EXPECT_EQ(print(document), text);
  // Reading the version and the time made the meta node's record, no other.
  EXPECT_EQ(document.subDomainRecords.size(), 1u);
  EXPECT_EQ(kvcdoc::subState(document, kKVCMetaNodeID), KVC_OpCode_Committed);
}

// An empty message means that the log is not checked for the case; otherwise the start of the
// message also decides the level it is looked up at.
struct DamagedCase {
  const char* name;
  std::string text;
  KVCacheStatus status;
  std::string message;  // level 2 or 3 message expected
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

// A stored text whose key "k" of node "sub" holds open, then close, pieces
// repeated levels times (the root, node and key are three levels).
std::string nestedText(size_t levels, const std::string& open = "<x>",
                       const std::string& close = "</x>") {
  std::string inner;
  // The opening pieces all come before the closing ones, so they nest instead of standing side by
  // side: 2 levels give <x><x></x></x>, five levels deep with the root, node and key.
  for (size_t i = 0; i < levels; ++i) inner += open;
  for (size_t i = 0; i < levels; ++i) inner += close;
  return storedText("<node id=\"sub\"><key id=\"k\">" + inner + "</key></node>");
}

const char kTooDeepMessage[] =
    "ERROR:Failed to parse the kvc document data. Error Description:[sub]-[Elements nested too "
    "deeply.].";

// An empty text has its own status, a text that parses but lacks meta data is NOT_FOUND, and the
// others are damaged. The case one level too deep asks for the bound minus 2, which with the three
// outer levels makes the bound plus 1. In the character reference case each piece carries an end
// tag inside the reference, so a check that paired it with <x> would see hardly any depth.
const DamagedCase kDamagedCases[] = {
    {"empty text", "", KVC_STATUS_BAD_DOCUMENT_ARGUMENT,
     "Warn:Can't initialize KVCache empty xml string-[sub]."},
    {"unterminated root", "<KVCInfo>", KVC_STATUS_DAMAGED_DOCUMENT,
     "ERROR:Failed to parse the kvc document data. Error Description:[sub]-[Error reading Element "
     "value.]."},
    {"blanks only", "   ", KVC_STATUS_DAMAGED_DOCUMENT,
     "ERROR:Failed to parse the kvc document data. Error Description:[sub]-[Error document "
     "empty.]."},
    {"comment only", "<!-- nothing -->", KVC_STATUS_DAMAGED_DOCUMENT,
     "ERROR:Failed to parse the kvc document data. Error Description:[sub]-[Error document "
     "empty.]."},
    {"declaration only", "<?xml version=\"1.0\"?>", KVC_STATUS_DAMAGED_DOCUMENT,
     "ERROR:Failed to parse the kvc document data. Error Description:[sub]-[Error document "
     "empty.]."},
    {"mismatched end tag", "<KVCInfo><node id=\"a\"></KVCInfo>", KVC_STATUS_DAMAGED_DOCUMENT, ""},
    {"garbage", "\x01\x02 not xml", KVC_STATUS_DAMAGED_DOCUMENT, ""},
    {"no meta node", "<KVCInfo><node id=\"sub\"><key id=\"k\">v</key></node></KVCInfo>",
     KVC_STATUS_NOT_FOUND, ""},
    {"meta without version",
     "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"TimeStamp\">5</key></node></KVCInfo>",
     KVC_STATUS_NOT_FOUND, ""},
    {"meta without time stamp",
     "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key></node></KVCInfo>",
     KVC_STATUS_NOT_FOUND, ""},
    {"nested 40000 levels deep", nestedText(40000), KVC_STATUS_DAMAGED_DOCUMENT, kTooDeepMessage},
    {"nested one level too deep", nestedText(kKvcMaxXmlNesting - 2), KVC_STATUS_DAMAGED_DOCUMENT,
     kTooDeepMessage},
    {"nested deeply behind character references", nestedText(40000, "<x>&#x</x>x1;", ""),
     KVC_STATUS_DAMAGED_DOCUMENT, kTooDeepMessage},
};

class DamagedText : public kvctest::TestStoreRoot,
                    public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedText, IsRefused) {
  const DamagedCase& c = GetParam();
  KVCacheDocument document(KVC_OpCode_Committed);
  EXPECT_EQ(tryLoad(document, c.text), c.status);
  if (!c.message.empty()) {
    // rfind with position 0 can match at the very start only, so this asks whether the message
    // begins with "ERROR:"; the table's other messages are warnings.
    KVCLogLevel level = c.message.rfind("ERROR:", 0) == 0 ? KVC_LOG_ERROR : KVC_LOG_WARNING;
    EXPECT_TRUE(kvctest::logged(level, c.message)) << c.message;
  }
  // Checked for damaged texts alone: the NOT_FOUND cases did parse, so nothing is claimed about
  // their root.
  if (c.status == KVC_STATUS_DAMAGED_DOCUMENT) {
    EXPECT_EQ(document.rootElement, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedText, ::testing::ValuesIn(kDamagedCases),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                           // Test names may hold letters, digits and underscores only, so "empty
                           // text" becomes "empty_text". Two case names must not become equal this
                           // way, as gtest needs unique names.
                           std::string name = info.param.name;
                           // The cast below matters for negative char values, for which isalnum is
                           // undefined.
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(DocumentLoading, TextsNestedUpToTheBoundLoad) {
  KVCacheDocument document(KVC_OpCode_Committed);
  // Minus 3 here plus the root, node and key comes to exactly the bound, the deepest text that
  // still loads.
  EXPECT_EQ(tryLoad(document, nestedText(kKvcMaxXmlNesting - 3)), KVC_STATUS_OK);
  // The version key lives in the meta node, so asking "sub" for it must fail.
  EXPECT_EQ(valueOf(document, "sub", kKVCVersionKey), "<status 0x207>");
  EXPECT_EQ(keysOf(document, "sub"), (Strings{"k"}));
}

TEST_F(DocumentLoading, TheMergeRefusesATextNestedTooDeeply) {
  auto cached = kvcdoc::fresh();
  ASSERT_EQ(cached->setValue("sub", "k", "v"), KVC_STATUS_OK);
  KVCacheDocument merged(KVC_OpCode_Committed);
  // The message looked for below must come from the merge itself. The cached document is sound, so
  // the refusal is down to the stored text.
  kvctest::clearLog();
  EXPECT_EQ(
      merged.initWithXMLStringAndMergeCachedDoc("sub", "sub.kvc", nestedText(40000), cached.get()),
      KVC_STATUS_DAMAGED_DOCUMENT);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_ERROR, kTooDeepMessage));
}

TEST_F(DocumentLoading, MissingMetaNodeReportsTheUpgradeStep) {
  KVCacheDocument document(KVC_OpCode_Committed);
  ASSERT_EQ(tryLoad(document, "<KVCInfo><node id=\"x\" /></KVCInfo>"), KVC_STATUS_NOT_FOUND);
  // The failure is logged twice, by the version read and by the upgrade step that needed it.
  EXPECT_TRUE(
      kvctest::logged(KVC_LOG_INFO, "Failed to get the version number of the kvc document."));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO,
                              "Failed to upgrade the kvc document <sub> to the latest verstion."));
}

TEST_F(DocumentLoading, MissingTimeStampReportsTheTimeStep) {
  KVCacheDocument document(KVC_OpCode_Committed);
  // Version 2 needs no upgrade, so the load gets past that step and stops at the missing time
  // stamp.
  ASSERT_EQ(
      tryLoad(document,
              "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key></node></KVCInfo>"),
      KVC_STATUS_NOT_FOUND);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Failed to get the kvc document <sub> Time stamp."));
}

// A null message marks a stamp that loads; the time is what documentTime must hold afterwards, 0
// after a failure.
struct TimeCase {
  const char* stamp;
  KVCacheStatus status;
  long long time;
  const char* message;
};

TEST_F(DocumentLoading, TimeStampMustBeDigitsOnly) {
  // Signs and blanks are refused even where a number could be read from them. Leading zeros are
  // plain decimal, so "0042" is 42, and a number too large becomes LLONG_MAX instead of an error.
  const TimeCase cases[] = {
      {"", KVC_STATUS_INVALID_STORED_VALUE, 0, "ERROR:Got NULL/empty chars for the Time."},
      {"12a", KVC_STATUS_INVALID_STORED_VALUE, 0, "ERROR:Got invalid chars for the Time."},
      {"-5", KVC_STATUS_INVALID_STORED_VALUE, 0, "ERROR:Got invalid chars for the Time."},
      {"+5", KVC_STATUS_INVALID_STORED_VALUE, 0, "ERROR:Got invalid chars for the Time."},
      {" 5", KVC_STATUS_INVALID_STORED_VALUE, 0, "ERROR:Got invalid chars for the Time."},
      {"5 ", KVC_STATUS_INVALID_STORED_VALUE, 0, "ERROR:Got invalid chars for the Time."},
      {"0042", KVC_STATUS_OK, 42, nullptr},
      {"0", KVC_STATUS_OK, 0, nullptr},
      {"9223372036854775807", KVC_STATUS_OK, LLONG_MAX, nullptr},
      {"99999999999999999999999", KVC_STATUS_OK, LLONG_MAX, nullptr},  // saturates
  };
  for (const TimeCase& c : cases) {
    // Several cases share a message, so without clearing, an earlier case could satisfy the check
    // for a later one.
    kvctest::clearLog();
    KVCacheDocument document(KVC_OpCode_Committed);
    EXPECT_EQ(tryLoad(document, storedText("", c.stamp)), c.status) << '"' << c.stamp << '"';
    EXPECT_EQ(document.documentTime, c.time) << '"' << c.stamp << '"';
    if (c.message != nullptr) {
      EXPECT_TRUE(kvctest::logged(KVC_LOG_ERROR, c.message)) << '"' << c.stamp << '"';
      EXPECT_TRUE(
          kvctest::logged(KVC_LOG_INFO, "Failed to get the kvc document <sub> Time stamp."));
    }
  }
}

TEST_F(DocumentLoading, DocumentTimeRoundTripsThroughTheMetaNode) {
  auto document = kvcdoc::load(storedText(""));
  // Larger than 32 bits can hold, so a narrowing anywhere on the way through the text would show.
  long long time = 987654321012LL;
  ASSERT_EQ(document->setDocumentTime(time), KVC_STATUS_OK);
  EXPECT_EQ(valueOf(*document, kKVCMetaNodeID, kKVCTimeStampKey), "987654321012");
  // No valid time is negative, so a getter that returned OK without writing would be noticed.
  long long read = -1;
  ASSERT_EQ(document->getDocumentTime(read), KVC_STATUS_OK);
  EXPECT_EQ(read, time);
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Updated);

  // The clock is read before and after the reset, so the check holds even if a second passes in
  // between.
  long long before = static_cast<long long>(std::time(nullptr));
  ASSERT_EQ(document->resetDocumentTime(), KVC_STATUS_OK);
  ASSERT_EQ(document->getDocumentTime(read), KVC_STATUS_OK);
  EXPECT_GE(read, before);
  EXPECT_LE(read, static_cast<long long>(std::time(nullptr)));
}

TEST_F(DocumentLoading, ResetTimeAloneMakesACommittedDocumentUpdated) {
  auto document = kvcdoc::load(storedText(""));
  ASSERT_EQ(document->resetDocumentTime(), KVC_STATUS_OK);
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Updated);
}

TEST_F(DocumentLoading, VersionOneIsUpgradedOnLoad) {
  // The text has neither a time stamp nor a validity key. It loads only because the upgrade runs
  // before the time is read and supplies both.
  const std::string text =
      "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">1</key></node>"
      "<node id=\"sub\"><key id=\"k\">v</key></node></KVCInfo>";
  long long before = static_cast<long long>(std::time(nullptr));
  KVCacheDocument document(KVC_OpCode_Committed);
  ASSERT_EQ(tryLoad(document, text), KVC_STATUS_OK);
  long long after = static_cast<long long>(std::time(nullptr));

  EXPECT_EQ(valueOf(document, kKVCMetaNodeID, kKVCVersionKey), "2");
  EXPECT_EQ(valueOf(document, kKVCMetaNodeID, kKVCIsValidKey), "1");
  EXPECT_GE(document.documentTime, before);
  EXPECT_LE(document.documentTime, after);
  EXPECT_EQ(valueOf(document, kKVCMetaNodeID, kKVCTimeStampKey),
            std::to_string(document.documentTime));
  // Missing keys are appended behind the existing one, the time stamp first.
  EXPECT_EQ(keysOf(document, kKVCMetaNodeID), (Strings{"VERSION", "TimeStamp", "IsValid"}));
  EXPECT_EQ(document.getOpCode(), KVC_OpCode_Updated);
  // The upgrade counts as a change of the meta node, which makes the whole document Updated
  // although "sub" was not touched.
  EXPECT_EQ(kvcdoc::subState(document, kKVCMetaNodeID), KVC_OpCode_Updated);
  EXPECT_EQ(valueOf(document, "sub", "k"), "v");
  int version = 0;
  ASSERT_EQ(document.getVersion(version), KVC_STATUS_OK);
  EXPECT_EQ(version, 2);
}

TEST_F(DocumentLoading, VersionOneWithAllKeysKeepsTheirPlaces) {
  KVCacheDocument document(KVC_OpCode_Committed);
  // The blank before the 1 does not hide the version, so the upgrade runs. It overwrites the 0 of
  // IsValid in place instead of appending a second key.
  ASSERT_EQ(tryLoad(document,
                    "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\"> 1</key><key "
                    "id=\"IsValid\">0</key><key id=\"TimeStamp\">7</key></node></KVCInfo>"),
            KVC_STATUS_OK);
  EXPECT_EQ(keysOf(document, kKVCMetaNodeID), (Strings{"VERSION", "IsValid", "TimeStamp"}));
  EXPECT_EQ(valueOf(document, kKVCMetaNodeID, kKVCIsValidKey), "1");
  EXPECT_EQ(valueOf(document, kKVCMetaNodeID, kKVCVersionKey), "2");
}

TEST_F(DocumentLoading, OtherVersionsLoadUnchanged) {
  // None of these may count as version 1. 4294967297 is 2^32 + 1, which cut down to 32 bits would
  // be 1 and start the upgrade.
  for (const char* version : {"3", "0", "abc", "-1", "4294967297", "2"}) {
    std::string text = "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">" +
                       std::string(version) +
                       "</key><key id=\"TimeStamp\">9</key></node></KVCInfo>";
    KVCacheDocument document(KVC_OpCode_Committed);
    ASSERT_EQ(tryLoad(document, text), KVC_STATUS_OK) << version;
    EXPECT_EQ(document.getOpCode(), KVC_OpCode_Committed) << version;
    EXPECT_EQ(print(document), text) << version;
  }
}

TEST_F(DocumentLoading, VersionReadsLikeAtoi) {
  // Leading blanks and a sign are accepted, reading stops at the first other character, text
  // without digits gives 0 and a value too large gives INT_MAX.
  const struct {
    const char* text;
    int version;
  } cases[] = {{"2", 2}, {" 7x", 7}, {"+3", 3}, {"-4", -4}, {"abc", 0}, {"99999999999", INT_MAX}};
  for (const auto& c : cases) {
    auto document = kvcdoc::load(storedText(""));
    ASSERT_EQ(document->setValue(kKVCMetaNodeID, kKVCVersionKey, c.text), KVC_STATUS_OK);
    // Differs from every expected result, so a version left unwritten fails the comparison.
    int version = -100;
    EXPECT_EQ(document->getVersion(version), KVC_STATUS_OK);
    EXPECT_EQ(version, c.version) << c.text;
  }
}

TEST_F(DocumentLoading, RootNameIsNotChecked) {
  std::string text =
      "<Other><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key "
      "id=\"TimeStamp\">3</key></node><node id=\"sub\"><key id=\"k\">v</key></node></Other>";
  KVCacheDocument document(KVC_OpCode_Committed);
  ASSERT_EQ(tryLoad(document, text), KVC_STATUS_OK);
  EXPECT_EQ(valueOf(document, "sub", "k"), "v");
  EXPECT_STREQ(document.rootElement->Value(), "Other");
}

TEST_F(DocumentLoading, LeadingCommentAndDeclarationAreKept) {
  std::string text = "<?xml version=\"1.0\" ?><!-- c -->" + storedText("");
  KVCacheDocument document(KVC_OpCode_Committed);
  ASSERT_EQ(tryLoad(document, text), KVC_STATUS_OK);
  // The root is the first element, not the first node: the declaration and the comment before it
  // are skipped but stay in the document.
  EXPECT_STREQ(document.rootElement->Value(), "KVCInfo");
  EXPECT_EQ(print(document), text);
}

}  // namespace
