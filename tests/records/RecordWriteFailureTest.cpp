// Record writes that run out of memory at every allocation they make: each
// failing write must leave the document (and the session's document cache)
// exactly as it was and leak nothing; the sanitizer build checks the leaks.
#include <functional>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KVC_TEST_LEAK_CHECK_OFF() __lsan_disable()
#define KVC_TEST_LEAK_CHECK_ON() __lsan_enable()
#else
#define KVC_TEST_LEAK_CHECK_OFF()
#define KVC_TEST_LEAK_CHECK_ON()
#endif

#include "AllocationFailures.h"
#include "RecordTestSupport.h"
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheDocument.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "records/TypedRecords.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::printElement;
using recordtest::RadavaValues;
using recordtest::storedDocument;

const RadavaValues kValues = {3, "SN", "DSN", 4, "1.0", 5, "en", {7, -1, 0, 1, 7}, 4294967295u};

// The ids of the filed records of a document, with their key records.
std::set<std::string> filedRecords(const KVCacheDocument& document) {
  std::set<std::string> ids;
  for (const auto& entry : document.subDomainRecords) {
    ids.insert(entry.first);
    if (entry.second == nullptr) continue;
    for (const auto& child : entry.second->children) ids.insert(entry.first + "/" + child.first);
  }
  return ids;
}

struct DocumentWrite {
  const char* label;
  const char* nodesXml;
  std::function<KVCacheStatus(KVCacheDocument&)> write;
  std::function<bool(KVCacheDocument&)> written;  // the write's effect is readable
};

class RecordWriteFailureTest : public kvctest::TestStoreRoot {
 protected:
  void TearDown() override {
    recordtest::stopFailingAllocations();
    kvctest::TestStoreRoot::TearDown();
  }
};

TEST_F(RecordWriteFailureTest, DocumentWritesFailWithoutATrace) {
  // Inputs are made before any allocation is made to fail.
  static asnInst_InstallerProductInfo info = recordtest::installerExtremes()[1];
  static recordtest::FeatureListBuilder list({{"a", 1}, {"b", 2}});
  const char* existing =
      "<node id=\"app\"><key id=\"k\">v</key><key id=\"__features__\">"
      "<feature id=\"old\">1</feature></key></node>";
  const DocumentWrite writes[] = {
      {"radava, new node", existing,
       [](KVCacheDocument& d) {
         KVCRadavaData r = kValues.record();
         return kvcSetRadavaData(d, "new", &r);
       },
       [](KVCacheDocument& d) {
         KVCRadavaData out = {};
         bool ok = kvcGetRadavaData(d, "new", &out) == 0 && out.customerID == 4294967295u;
         kvcFreeRadavaData(&out);
         return ok;
       }},
      {"radava, new key in an existing node", existing,
       [](KVCacheDocument& d) {
         KVCRadavaData r = kValues.record();
         return kvcSetRadavaData(d, "app", &r);
       },
       [](KVCacheDocument& d) {
         KVCRadavaData out = {};
         bool ok = kvcGetRadavaData(d, "app", &out) == 0 && out.isTryAndBuy == 1;
         kvcFreeRadavaData(&out);
         return ok;
       }},
      {"installer info, new node", existing,
       [](KVCacheDocument& d) { return kvcSetInstallerProductInfo(d, "new", &info); },
       [](KVCacheDocument& d) {
         asnInst_InstallerProductInfo out = {};
         return kvcGetInstallerProductInfo(d, "new", &out) == 0 && out.OemRelease == 0xFFFF;
       }},
      {"feature list, new node", existing,
       [](KVCacheDocument& d) { return kvcSetFeatures(d, "new", list.features()); },
       [](KVCacheDocument& d) {
         int32_t status = 0;
         return kvcGetFeature(d, "new", "b", &status) == 0 && status == 2;
       }},
      {"single feature, new node", existing,
       [](KVCacheDocument& d) { return kvcSetFeature(d, "new", "f", -5); },
       [](KVCacheDocument& d) {
         int32_t status = 0;
         return kvcGetFeature(d, "new", "f", &status) == 0 && status == -5;
       }},
      {"single new feature, existing key", existing,
       [](KVCacheDocument& d) { return kvcSetFeature(d, "app", "f", 9); },
       [](KVCacheDocument& d) {
         int32_t status = 0;
         return kvcGetFeature(d, "app", "f", &status) == 0 && status == 9;
       }},
  };
  for (const DocumentWrite& w : writes) {
    SCOPED_TRACE(w.label);
    int failures = 0;
    for (long skip = 0; skip < 10000; ++skip) {
      KVCacheDocument document(KVC_OpCode_Committed);
      ASSERT_EQ(0u, document.initWithXMLString("app", "app.kvc", storedDocument(w.nodesXml)));
      // Records are made lazily by the first lookup of a node or key and stay
      // filed; make them before the snapshot so that it holds them already.
      KVCacheSubDomain* record = nullptr;
      ASSERT_EQ(0u, document.getSubDomainRecord("app", &record));
      for (const char* key : {"k", "__features__"}) {
        KVCacheSubDomainChild* child = nullptr;
        ASSERT_EQ(0u, document.getSubDomainChildRecord(record, key, &child));
      }
      const std::string before = printElement(document.rootElement);
      const std::set<std::string> filedBefore = filedRecords(document);

      KVCacheSetLoggingMethod(nullptr);  // the log capture allocates
      recordtest::failOneAllocationAfter(skip);
      KVCacheStatus status = 0;
      try {
        status = w.write(document);
      } catch (const std::bad_alloc&) {
        recordtest::stopFailingAllocations();
        ADD_FAILURE() << "std::bad_alloc escaped the write, skip " << skip;
        break;
      }
      const bool injected = recordtest::stopFailingAllocations();

      if (status == 0) {
        EXPECT_TRUE(w.written(document)) << "skip " << skip;
        if (!injected) break;
        continue;
      }
      ++failures;
      EXPECT_TRUE(injected) << "failed without a fault, status " << status;
      EXPECT_TRUE(status == 7u || status == 3u) << "skip " << skip << ", status " << status;
      EXPECT_EQ(before, printElement(document.rootElement)) << "skip " << skip;
      EXPECT_EQ(filedBefore, filedRecords(document)) << "skip " << skip;
      EXPECT_EQ(KVC_OpCode_Committed, document.getOpCode()) << "skip " << skip;
    }
    EXPECT_GT(failures, 0) << "the write never met a failing allocation";
  }
}

struct SessionWrite {
  const char* label;
  const char* subdomain;  // the subdomain whose document the write creates
  std::function<KVCacheStatus(KVCacheSessionRef)> write;
};

TEST_F(RecordWriteFailureTest, ANewDocumentNeverEntersTheCacheAfterAFailedWrite) {
  static asnInst_InstallerProductInfo info = recordtest::installerExtremes()[2];
  static recordtest::FeatureListBuilder list({{"a", 1}});
  const SessionWrite writes[] = {
      {"radava", "new.app",
       [](KVCacheSessionRef s) {
         KVCRadavaData r = kValues.record();
         return KVCacheSetRadavaData(s, "new.app", &r);
       }},
      {"installer info", "new.app",
       [](KVCacheSessionRef s) { return KVCacheSetASNRadavaData(s, "new.app", &info); }},
      {"feature list", "__kvc_features__",
       [](KVCacheSessionRef s) { return KVCacheSetFeatures(s, "new.app", list.features()); }},
      {"single feature", "__kvc_features__",
       [](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "new.app", "a", 1); }},
  };
  for (const SessionWrite& w : writes) {
    SCOPED_TRACE(w.label);
    int failures = 0;
    for (long skip = 0; skip < 10000; ++skip) {
      KVCacheSessionRef session = nullptr;
      ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
      KVCacheSetLoggingMethod(nullptr);
      // A new document is parsed from its template, and TinyXML leaks the node
      // it was parsing when an allocation inside Parse throws.  That leak is
      // the XML library's, so leak checking is off for this call; the
      // document-level test above checks that record writes leak nothing.
      KVC_TEST_LEAK_CHECK_OFF();
      recordtest::failOneAllocationAfter(skip);
      KVCacheStatus status = 0;
      bool escaped = false;
      try {
        status = w.write(session);
      } catch (const std::bad_alloc&) {
        escaped = true;
      }
      const bool injected = recordtest::stopFailingAllocations();
      KVC_TEST_LEAK_CHECK_ON();
      if (escaped) {
        ADD_FAILURE() << "std::bad_alloc escaped the write, skip " << skip;
        KVCacheCloseSession(session, false);
        break;
      }
      // 0x301 without the document; with it, 0x207 (no such key or feature).
      const char* value = nullptr;
      int32_t featureStatus = 0;
      KVCacheStatus lookup =
          std::string(w.subdomain) == "__kvc_features__"
              ? KVCacheGetFeatureStatus(session, "other.app", "a", &featureStatus)
              : KVCacheGetValue(session, w.subdomain, "__KVCMeta__", &value);
      EXPECT_EQ(0u, KVCacheCloseSession(session, true));
      if (status == 0) {
        EXPECT_EQ(0x207u, lookup) << "the document exists, without that key";
        // Start the next round (or the next write) from an empty store again.
        for (const std::string& name : recordtest::listFolder(storeFolder()))
          ASSERT_EQ(0, std::remove(storePath(name).c_str()));
        if (!injected) break;
        continue;
      }
      ++failures;
      EXPECT_EQ(0x301u, lookup) << "skip " << skip << ", status " << status;
      EXPECT_EQ(std::vector<std::string>(), recordtest::listFolder(storeFolder()))
          << "skip " << skip;
    }
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
