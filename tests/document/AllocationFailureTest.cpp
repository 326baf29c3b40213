// Running out of memory at every allocation of an operation: no exception
// escapes, the status says so, and a failed change leaves the document as
// it was.  The leak checker of the sanitizer build sees every path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "DocumentTestSupport.h"
#include "FailingAllocator.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "session/KVCacheSession.h"

namespace {

using kvcdoc::print;
using kvcdoc::storedText;

// Ids and values longer than any short-string buffer, so that copying them
// allocates.
const std::string kSub = "subdomain-with-an-id-long-enough-to-allocate";
const std::string kKey1 = "first-key-with-an-id-long-enough-to-allocate";
const std::string kKey2 = "second-key-with-an-id-long-enough-to-allocate";
const std::string kValue = "a value that is long enough to need a buffer of its own";
// Built from constants defined above it; within one file these are initialised in order of
// definition, so it must stay below them.
const std::string kNewSub = "new-" + kSub;
const std::string kNewKey = "new-" + kKey1;
// The meta node has a version but no time stamp, so loading this text also runs the upgrade and
// its allocations.
const std::string kVersionOne =
    "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">1</key></node></KVCInfo>";

std::string node(const std::string& id, const std::string& keys) {
  return "<node id=\"" + id + "\">" + keys + "</node>";
}
std::string key(const std::string& id, const std::string& value) {
  return "<key id=\"" + id + "\">" + value + "</key>";
}

// Two subdomains: the first has two keys, so one can be deleted and leave a sibling, while "other"
// has a single key for the case that deletes the last one.
const std::string kStored =
    storedText(node(kSub, key(kKey1, "one") + key(kKey2, "two")) + node("other", key(kKey1, "x")));

// Besides the starting document this decides what is checked: texts are compared only for cases
// that start from a loaded one.
enum class Start { Loaded, Uninitialised };

struct FaultCase {
  const char* name;
  Start start;
  std::function<void(KVCacheDocument&)> prepare;  // runs before memory may fail; may be empty
  // Run again and again, each time on a fresh document, so it must release whatever it allocates
  // beyond the document, also when it fails.
  std::function<KVCacheStatus(KVCacheDocument&)> op;
  std::set<KVCacheStatus> failures;  // statuses allowed when memory ran out
  bool changes;                      // a successful run changes the document
  bool zeroMayDiffer;                // the operation may finish with 0 after a refusal, doing less
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Merges cached into a target of its own and prints that target. The target is dropped on return,
// so the test sees only the cached document, and a merge that succeeds is not expected to change
// it.
KVCacheStatus mergeInto(KVCacheDocument& cached, const std::string& stored) {
  KVCacheDocument target(KVC_OpCode_Committed);
  KVCacheStatus status =
      target.initWithXMLStringAndMergeCachedDoc("sub", "sub.kvc", stored, &cached);
  std::string text;
  // Printing belongs to the operation, which is why the merge case also allows the print status
  // among its failures.
  if (status == KVC_STATUS_OK) status = target.printStored(text);
  return status;
}

const std::set<KVCacheStatus> kMemory = {KVC_STATUS_OUT_OF_MEMORY};
const std::set<KVCacheStatus> kMemoryOrRecord = {KVC_STATUS_OUT_OF_MEMORY,
                                                 KVC_STATUS_OBJECT_ALLOC_FAILED};

const std::set<KVCacheStatus> kMergeFailures = {
    KVC_STATUS_OUT_OF_MEMORY, KVC_STATUS_OBJECT_ALLOC_FAILED, KVC_STATUS_PRINT_FAILED};

const FaultCase kCases[] = {
    {"set existing key", Start::Loaded, nullptr,
     [](auto& d) { return d.setValue(kSub.c_str(), kKey1.c_str(), kValue.c_str()); },
     kMemoryOrRecord, true, false},
    {"set new key", Start::Loaded, nullptr,
     [](auto& d) { return d.setValue(kSub.c_str(), kNewKey.c_str(), kValue.c_str()); },
     kMemoryOrRecord, true, false},
    {"set key of new node", Start::Loaded, nullptr,
     [](auto& d) { return d.setValue(kNewSub.c_str(), kKey1.c_str(), kValue.c_str()); },
     kMemoryOrRecord, true, false},
    {"set key again after delete", Start::Loaded, nullptr,
     [](auto& d) {
       // The status of the delete is dropped on purpose of the case: a refusal may stop the delete
       // while the set still succeeds, or stop the set after the delete is done. Hence
       // zeroMayDiffer is true.
       d.deleteKeyInSubDomain(kSub.c_str(), kKey1.c_str());
       return d.setValue(kSub.c_str(), kKey1.c_str(), kValue.c_str());
     },
     kMemoryOrRecord, true, true},
    {"delete one key", Start::Loaded, nullptr,
     [](auto& d) { return d.deleteKeyInSubDomain(kSub.c_str(), kKey1.c_str()); }, kMemoryOrRecord,
     true, false},
    {"delete last key", Start::Loaded, nullptr,
     [](auto& d) { return d.deleteKeyInSubDomain("other", kKey1.c_str()); }, kMemoryOrRecord, true,
     true},
    {"delete subdomain", Start::Loaded, nullptr,
     [](auto& d) { return d.deleteSubDomain(kSub.c_str()); }, kMemoryOrRecord, true, false},
    {"list keys", Start::Loaded, nullptr,
     [](auto& d) {
       char** list = nullptr;
       KVCacheStatus status = d.getAllKeysFromSubDomain(kSub.c_str(), &list);
       // The list is an array ended by a null pointer, and the caller frees each entry and then
       // the array. The null test on list covers a failed call that returned none.
       for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry) std::free(*entry);
       std::free(list);
       return status;
     },
     kMemoryOrRecord, false, false},
    {"subdomain set", Start::Loaded, nullptr,
     [](auto& d) {
       std::set<std::string> ids;
       return d.addAllSubDomainsToSet(ids);
     },
     kMemory, false, false},
    {"print",
     Start::Loaded,
     nullptr,
     [](auto& d) {
       std::string text;
       return d.printStored(text);
     },
     {KVC_STATUS_PRINT_FAILED},
     false,
     false},
    {"load", Start::Uninitialised, nullptr,
     [](auto& d) { return d.initWithXMLString(kSub.c_str(), "file.kvc", kStored); },
     kMemoryOrRecord, true, false},
    {"load version one", Start::Uninitialised, nullptr,
     [](auto& d) { return d.initWithXMLString(kSub.c_str(), "file.kvc", kVersionOne); },
     kMemoryOrRecord, true, false},
    {"new document", Start::Uninitialised, nullptr,
     [](auto& d) { return d.initNewDocument(kSub.c_str(), "file.kvc"); }, kMemoryOrRecord, true,
     false},
    {"merge", Start::Loaded,
     [](KVCacheDocument& d) {
       // Leaves one pending change of each kind for the merge to carry over: a changed key, a new
       // subdomain, a deleted key and a deleted subdomain.
       ASSERT_EQ(d.setValue(kSub.c_str(), kKey1.c_str(), kValue.c_str()), KVC_STATUS_OK);
       ASSERT_EQ(d.setValue(kNewSub.c_str(), kKey2.c_str(), kValue.c_str()), KVC_STATUS_OK);
       ASSERT_EQ(d.deleteKeyInSubDomain(kSub.c_str(), kKey2.c_str()), KVC_STATUS_OK);
       ASSERT_EQ(d.deleteSubDomain("other"), KVC_STATUS_OK);
       // kKey1 becomes a typed record: text followed by an element.
       KVCacheSubDomain* record = nullptr;
       KVCacheSubDomainChild* keyRecord = nullptr;
       ASSERT_EQ(d.getSubDomainRecord(kSub.c_str(), &record), KVC_STATUS_OK);
       ASSERT_EQ(d.getSubDomainChildRecord(record, kKey1.c_str(), &keyRecord), KVC_STATUS_OK);
       TiXmlElement* field = new TiXmlElement("field-with-a-long-enough-name");
       field->SetAttribute("id", kValue.c_str());
       // LinkEndChild hands the element over to the tree, so it must not be deleted here.
       keyRecord->keyElement->LinkEndChild(field);
     },
     [](auto& d) { return mergeInto(d, kStored); }, kMergeFailures, false, true},
};

class AllocationFailure : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { KVCache::SetLoggingMethod(nullptr); }
  // Disarms once more, so that a test left early cannot pass refusals on to the next one.
  void TearDown() override { kvcalloc::disarm(); }
};

// The prepare step runs only for loaded documents, and before the allocator is armed, so its own
// allocations are neither refused nor counted.
std::unique_ptr<KVCacheDocument> startDocument(const FaultCase& c) {
  if (c.start == Start::Uninitialised)
    return std::make_unique<KVCacheDocument>(KVC_OpCode_Committed);
  auto document = kvcdoc::load(kStored, kSub.c_str());
  if (c.prepare) c.prepare(*document);
  return document;
}

// An uninitialised document has no tree to print, so it gets a fixed text instead.
std::string describe(KVCacheDocument& d) {
  return d.xmlDocument == nullptr ? "<uninitialised>" : print(d);
}

// A run without refusals gives the expected text and state. Then n goes up by one until a run
// meets no refusal. An operation with three allocations thus runs four times per mode: n = 1, 2
// and 3 are refused, and n = 4 ends the loop.
TEST_P(AllocationFailure, EveryAllocationMayFail) {
  const FaultCase& c = GetParam();
  auto reference = startDocument(c);
  ASSERT_EQ(c.op(*reference), KVC_STATUS_OK);
  const std::string expected = describe(*reference);
  const KVC_OpCode expectedState = reference->getOpCode();
  reference.reset();

  for (bool sticky : {true, false}) {
    bool finished = false;
    // The limit keeps an operation that never gets through from looping forever; the check after
    // the loop reports that.
    for (long n = 1; n < 5000 && !finished; ++n) {
      auto document = startDocument(c);
      // Taken before arming, because printing the document allocates as well.
      const std::string before = describe(*document);
      const KVC_OpCode stateBefore = document->getOpCode();

      KVCacheStatus status = KVC_STATUS_OK;
      bool threw = false;
      kvcalloc::failFrom(n, sticky);
      try {
        status = c.op(*document);
      } catch (...) {
        // Only a flag is set here, since an assertion would build its message while memory is
        // still being refused.
        threw = true;
      }
      // Must come before the trace and the checks, which allocate strings themselves.
      kvcalloc::disarm();

      SCOPED_TRACE(std::string(sticky ? "sticky" : "single") + " failure at allocation " +
                   std::to_string(n));
      ASSERT_FALSE(threw);
      // Nothing was refused, so n has passed the last allocation and the result must equal that of
      // the reference run.
      if (!kvcalloc::refusedAny()) {
        EXPECT_EQ(status, KVC_STATUS_OK);
        if (c.start == Start::Loaded) {
          EXPECT_EQ(describe(*document), expected);
        }
        EXPECT_EQ(document->getOpCode(), expectedState);
        finished = true;
      } else if (status != KVC_STATUS_OK) {
        EXPECT_EQ(c.failures.count(status), 1u) << "status 0x" << std::hex << status;
        // A failed change must be undone in full, both text and state. Cases with zeroMayDiffer
        // are left out because a first step may already have taken effect.
        if (c.start == Start::Loaded && !c.zeroMayDiffer) {
          EXPECT_EQ(describe(*document), before);
          EXPECT_EQ(document->getOpCode(), stateBefore);
        }
      } else if (!c.zeroMayDiffer && c.changes && c.start == Start::Loaded) {
        // Success in spite of a refusal is allowed, but then the change must be complete.
        EXPECT_EQ(describe(*document), expected);
      }
      document.reset();
    }
    EXPECT_TRUE(finished) << "never ran without a refusal";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AllocationFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name = info.param.name;
                           // Test names may hold only letters, digits and underscores, so "set new
                           // key" becomes set_new_key. The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
