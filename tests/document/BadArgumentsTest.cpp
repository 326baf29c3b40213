// Null and empty arguments: each operation returns its status with its
// message and leaves the document as it was.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "DocumentTestSupport.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "testutil/TestStore.h"

namespace {

using kvcdoc::print;
using kvcdoc::storedText;

// Compared with the log as whole texts, so a change of wording in the document code has to be made
// here too. One text serves several operations: deleteSubDomain(nullptr) logs it although it takes
// neither key nor value.
const char kNullMessage[] = "Warn:Invalid argument subdomain or key or value is null.";
const char kEmptyMessage[] = "Warn:Invalid argument subdomain or key is empty.";
const char kEmptySubdomainMessage[] = "Warn:Invalid argument subdomain is empty.";

// One call with the status it must return and the single log entry it must leave. The call gets
// the loaded document of the test, in which subdomain "s" has key "k" with value "v".
struct BadArgumentCase {
  const char* name;
  std::function<KVCacheStatus(KVCacheDocument&)> call;
  KVCacheStatus status;
  KVCLogLevel level;
  const char* message;
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const BadArgumentCase& c, std::ostream* out) { *out << c.name; }

// The out parameters of the calls live at file scope because the table is built before any test
// runs and its lambdas capture nothing. The test sets all four before each call and checks
// afterwards that none was written.
const char* value = nullptr;
char** list = nullptr;
TiXmlElement* element = nullptr;
KVCacheSubDomainChild* keyRecord = nullptr;

// The status is not passed on; a lookup that finds nothing shows as a null record, since the
// pointer starts out null.
KVCacheSubDomain* recordOf(KVCacheDocument& d) {
  KVCacheSubDomain* record = nullptr;
  d.getSubDomainRecord("s", &record);
  return record;
}

// Where an empty subdomain meets a null key, the null status is expected, which pins the order of
// the checks: null first, then empty. Without that case the two checks could be swapped unnoticed.
const BadArgumentCase kCases[] = {
    {"getValue null subdomain", [](auto& d) { return d.getValue(nullptr, "k", &value); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"getValue null key", [](auto& d) { return d.getValue("s", nullptr, &value); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"getValue null out", [](auto& d) { return d.getValue("s", "k", nullptr); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"getValue null before empty", [](auto& d) { return d.getValue("", nullptr, &value); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"getValue empty subdomain", [](auto& d) { return d.getValue("", "k", &value); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, kEmptyMessage},
    {"getValue empty key", [](auto& d) { return d.getValue("s", "", &value); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, kEmptyMessage},
    {"setValue null subdomain", [](auto& d) { return d.setValue(nullptr, "k", "v"); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"setValue null key", [](auto& d) { return d.setValue("s", nullptr, "v"); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"setValue null value", [](auto& d) { return d.setValue("s", "k", nullptr); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"setValue empty subdomain", [](auto& d) { return d.setValue("", "k", "v"); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, kEmptyMessage},
    {"setValue empty key", [](auto& d) { return d.setValue("s", "", "v"); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, kEmptyMessage},
    {"setValue empty value", [](auto& d) { return d.setValue("s", "k", ""); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, "Warn:Invalid argument value is empty."},
    {"key list null subdomain", [](auto& d) { return d.getAllKeysFromSubDomain(nullptr, &list); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"key list null out", [](auto& d) { return d.getAllKeysFromSubDomain("s", nullptr); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"key list empty subdomain", [](auto& d) { return d.getAllKeysFromSubDomain("", &list); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, kEmptySubdomainMessage},
    {"deleteSubDomain null", [](auto& d) { return d.deleteSubDomain(nullptr); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"deleteSubDomain empty", [](auto& d) { return d.deleteSubDomain(""); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, kEmptySubdomainMessage},
    {"deleteKey null subdomain", [](auto& d) { return d.deleteKeyInSubDomain(nullptr, "k"); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"deleteKey null key", [](auto& d) { return d.deleteKeyInSubDomain("s", nullptr); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, kNullMessage},
    {"deleteKey empty subdomain", [](auto& d) { return d.deleteKeyInSubDomain("", "k"); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, kEmptySubdomainMessage},
    {"deleteKey empty key", [](auto& d) { return d.deleteKeyInSubDomain("s", ""); },
     KVC_STATUS_INVALID_ARGUMENT, KVC_LOG_WARNING, kEmptySubdomainMessage},
    {"child record of null record",
     [](auto& d) { return d.getSubDomainChildRecord(nullptr, "k", &keyRecord); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, "Warn:getSubDomainChildRecord Null arguments."},
    {"child record null key",
     [](auto& d) { return d.getSubDomainChildRecord(recordOf(d), nullptr, &keyRecord); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, "Warn:getSubDomainChildRecord Null arguments."},
    {"subdomain record null out", [](auto& d) { return d.getSubDomainRecord("s", nullptr); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, "Warn:getSubDomainRecord Null arguments."},
    {"new element null name",
     [](auto& d) { return d.newElementWithNameAndID(nullptr, "i", &element); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING,
     "Warn:Invalid argument name or id or element is null."},
    {"new element null out", [](auto& d) { return d.newElementWithNameAndID("n", "i", nullptr); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING,
     "Warn:Invalid argument name or id or element is null."},
    {"state update null record",
     [](auto& d) { return d.updateOpcodesWhileSetting("s", nullptr, "k", nullptr); },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_WARNING, "Warn:updateOpcodesWhileSetting Null arguments."},
    {"subdomains of null root",
     [](auto&) {
       // The function is static and works on the element it is given, so the document of the test
       // is left unnamed. The set only fills the parameter; the null root is what gets refused.
       std::set<std::string> ids;
       return KVCacheDocument::getSubDomainsFromRootElement(nullptr, ids);
     },
     KVC_STATUS_NULL_ARGUMENT, KVC_LOG_INFO, "Invalid argument docRootElement null."},
    {"second load", [](auto& d) { return d.initWithXMLString("s", "f", storedText("")); },
     KVC_STATUS_ALREADY_INITIALIZED, KVC_LOG_WARNING,
     "Warn:Document is already initialized - [s]."},
};

// Parameters come through WithParamInterface because the store fixture already brings the test
// base class; TestWithParam would bring in a second one.
class BadArguments : public kvctest::TestStoreRoot,
                     public ::testing::WithParamInterface<BadArgumentCase> {};

// Takes the document's text and number of records first, makes the one call, and then compares
// status, log, tree, state and out parameters, so a refusal that leaves any of these altered
// fails.
TEST_P(BadArguments, ReturnStatusAndMessageAndChangeNothing) {
  const BadArgumentCase& c = GetParam();
  auto document = kvcdoc::load(storedText("<node id=\"s\"><key id=\"k\">v</key></node>"), "s");
  // The lookup comes before the records are counted, so a record that it may add is already part
  // of the count. The case with a null key looks the record up again during its call.
  ASSERT_NE(recordOf(*document), nullptr);
  const std::string before = print(*document);
  const size_t records = document->subDomainRecords.size();
  // A text that no call would deliver, so a write to the out parameter shows even if it stored
  // null or the real value "v".
  value = "untouched";
  list = nullptr;
  element = nullptr;
  keyRecord = nullptr;
  // Cleared after loading and the lookup, so that the count below covers the call alone.
  kvctest::clearLog();

  EXPECT_EQ(c.call(*document), c.status);
  EXPECT_TRUE(kvctest::logged(c.level, c.message)) << c.message;
  // Exactly one entry: a refusal is reported once and not again by a caller further up.
  EXPECT_EQ(kvctest::capturedLog().size(), 1u);
  EXPECT_EQ(print(*document), before);
  // The state is still the one the document was loaded with, so a refused change does not mark it
  // as altered.
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Committed);
  EXPECT_EQ(document->subDomainRecords.size(), records);
  // The two delete cases for whole subdomains could otherwise leave a note of a deletion that
  // never took place.
  EXPECT_TRUE(document->deletedSubDomains.empty());
  // Compares the text rather than the pointer, and also fails if the pointer has become null.
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(keyRecord, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadArguments, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadArgumentCase>& info) {
                           std::string name = info.param.name;
                           // The test library accepts only letters, digits and underscores in
                           // these names: "getValue null key" becomes getValue_null_key. Two cases
                           // must not end up with the same name, so a new one needs a name that
                           // still differs after the replacement.
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// An uninitialised document: initialisation arguments, and every other
// operation refused instead of touching a missing tree.
struct UninitialisedCase {
  const char* name;
  // Receives a document that has only been constructed, so an initialisation call here is the
  // first one it sees.
  std::function<KVCacheStatus(KVCacheDocument&)> call;
  KVCacheStatus status;
  KVCLogLevel level;
  const char* message;
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const UninitialisedCase& c, std::ostream* out) { *out << c.name; }

// The first five cases pass bad arguments to the two initialisers, which answer with a status of
// their own and a warning. The other four pass sound arguments, so the missing tree is the only
// reason to refuse; they return the unusable content status and log at info level.
const UninitialisedCase kUninitialisedCases[] = {
    {"load null subdomain",
     [](auto& d) { return d.initWithXMLString(nullptr, "f", storedText("")); },
     KVC_STATUS_BAD_DOCUMENT_ARGUMENT, KVC_LOG_WARNING,
     "Warn:Invalid argument NULL Argument to KVCacheDoc."},
    {"load null file name",
     [](auto& d) { return d.initWithXMLString("s", nullptr, storedText("")); },
     KVC_STATUS_BAD_DOCUMENT_ARGUMENT, KVC_LOG_WARNING,
     "Warn:Invalid argument NULL Argument to KVCacheDoc."},
    {"load empty text", [](auto& d) { return d.initWithXMLString("s", "f", ""); },
     KVC_STATUS_BAD_DOCUMENT_ARGUMENT, KVC_LOG_WARNING,
     "Warn:Can't initialize KVCache empty xml string-[s]."},
    {"new null subdomain", [](auto& d) { return d.initNewDocument(nullptr, "f"); },
     KVC_STATUS_BAD_DOCUMENT_ARGUMENT, KVC_LOG_WARNING,
     "Warn:Invalid argument NULL Argument to KVCacheDoc."},
    {"new null file name", [](auto& d) { return d.initNewDocument("s", nullptr); },
     KVC_STATUS_BAD_DOCUMENT_ARGUMENT, KVC_LOG_WARNING,
     "Warn:Invalid argument NULL Argument to KVCacheDoc."},
    {"subdomain set",
     [](auto& d) {
       // Needed only as a place for the ids; the call is refused because there is no root element
       // to walk.
       std::set<std::string> ids;
       return d.addAllSubDomainsToSet(ids);
     },
     KVC_STATUS_UNUSABLE_CONTENT, KVC_LOG_INFO, "Invalid document rootElement is null."},
    {"read", [](auto& d) { return d.getValue("s", "k", &value); }, KVC_STATUS_UNUSABLE_CONTENT,
     KVC_LOG_INFO, "Failed to get Sub Domain Element."},
    {"write", [](auto& d) { return d.setValue("s", "k", "v"); }, KVC_STATUS_UNUSABLE_CONTENT,
     KVC_LOG_INFO, "Failed to get Sub Domain Element."},
    {"delete", [](auto& d) { return d.deleteSubDomain("s"); }, KVC_STATUS_UNUSABLE_CONTENT,
     KVC_LOG_INFO, "Failed to get Sub Domain Element 2."},
};

// Combines the store fixture with the parameter interface in the same way as BadArguments, but
// with its own case type, since each test takes its cases from one table.
class UninitialisedDocument : public kvctest::TestStoreRoot,
                              public ::testing::WithParamInterface<UninitialisedCase> {};

// Checks that a refused call builds nothing, not even in part: after a bad initialisation the
// document must look as it did when constructed.
TEST_P(UninitialisedDocument, RefusesAndStaysEmpty) {
  const UninitialisedCase& c = GetParam();
  // Constructed without either initialiser. The New state given here is the one the last check
  // expects to find again.
  KVCacheDocument document(KVC_OpCode_New);
  kvctest::clearLog();
  EXPECT_EQ(c.call(document), c.status);
  EXPECT_TRUE(kvctest::logged(c.level, c.message)) << c.message;
  // Reading, writing and deleting must not create a tree on demand, and a refused load must not
  // leave one behind.
  EXPECT_EQ(document.xmlDocument, nullptr);
  EXPECT_EQ(document.rootElement, nullptr);
  // Some initialisation cases pass a good subdomain "s" with a null file name or an empty text.
  // The id must stay empty there too, so it may not be kept before the other arguments have been
  // checked.
  EXPECT_TRUE(document.subDomainID.empty());
  // A refused write must not leave a record for "s" either, as it would describe a subdomain that
  // has no element.
  EXPECT_TRUE(document.subDomainRecords.empty());
  EXPECT_EQ(document.getOpCode(), KVC_OpCode_New);
}

INSTANTIATE_TEST_SUITE_P(Cases, UninitialisedDocument, ::testing::ValuesIn(kUninitialisedCases),
                         [](const ::testing::TestParamInfo<UninitialisedCase>& info) {
                           std::string name = info.param.name;
                           // Same rule for names as above: "load empty text" becomes
                           // load_empty_text.
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
