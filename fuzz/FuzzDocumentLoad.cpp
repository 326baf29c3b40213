// Fuzz target: a store file's bytes are unsealed and loaded as a document,
// which is then read, changed, printed, merged and sealed again.
//
// Check beyond the sanitizers: whatever a loaded document prints seals into
// a text that unseals, strictly, to exactly that print.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "document/KVCacheDocument.h"
#include "records/TypedRecords.h"

namespace {

constexpr size_t kMaxIds = 16;
constexpr size_t kMaxKeys = 64;

// Return codes serve only to decide what must be freed: a list or record is released here exactly
// when its getter reports 0, and values that were read are dropped.
void readEverything(KVCacheDocument& document, const std::set<std::string>& ids) {
  int version = 0;
  long long time = 0;
  document.getVersion(version);
  document.getDocumentTime(time);
  size_t visited = 0;
  for (const std::string& id : ids) {
    // The set is sorted, so a text with 20 ids has its 16 lowest read and the loop stops at the
    // 17th.
    if (++visited > kMaxIds) break;
    char** keys = nullptr;
    if (document.getAllKeysFromSubDomain(id.c_str(), &keys) == 0 && keys != nullptr) {
      for (size_t k = 0; keys[k] != nullptr; ++k) {
        const char* value = nullptr;
        // The cap limits the lookups, not the loop: each key string is a separate allocation, so
        // the walk must reach the null terminator to free them all.
        if (k < kMaxKeys) document.getValue(id.c_str(), keys[k], &value);
        std::free(keys[k]);
      }
      std::free(keys);
    }
    KVCRadavaData radava = {};
    if (kvcGetRadavaData(document, id.c_str(), &radava) == 0) kvcFreeRadavaData(&radava);
    asnInst_InstallerProductInfo info = {};
    kvcGetInstallerProductInfo(document, id.c_str(), &info);
    KVCFeatures features = {nullptr};
    if (kvcGetFeatures(document, id.c_str(), &features) == 0) kvcFreeFeatures(&features);
    int32_t status = 0;
    kvcGetFeature(document, id.c_str(), "feature", &status);
  }
  KVCFeatures all = {nullptr};
  if (kvcGetAllFeatures(document, &all) == 0) kvcFreeFeatures(&all);
}

// The set call comes before the empty check, so a document without ids is still changed before it
// is printed and merged.
void changeSomething(KVCacheDocument& document, const std::set<std::string>& ids) {
  document.setValue("fuzz", "added", "value");
  if (ids.empty()) return;
  const char* first = ids.begin()->c_str();
  char** keys = nullptr;
  if (document.getAllKeysFromSubDomain(first, &keys) == 0 && keys != nullptr) {
    if (keys[0] != nullptr) document.deleteKeyInSubDomain(first, keys[0]);
    for (size_t k = 0; keys[k] != nullptr; ++k) std::free(keys[k]);
    std::free(keys);
  }
  kvcSetFeature(document, first, "feature", 7);
  // Needs two ids so that the deleted one is never the one just edited: with a, b and c, a loses
  // its first key and gets the feature, and c is deleted.
  if (ids.size() > 1) document.deleteSubDomain(ids.rbegin()->c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvcfuzz::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KVCacheStore& store = kvcfuzz::fuzzStore();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  // Neither verdict is checked; whatever text this call leaves goes to the loader, and only a
  // failed load ends the run early.
  store.validateAndRemoveSignature(bytes.data(), static_cast<int32_t>(bytes.size()), text);
  std::string strict;
  store.unsealVerified(bytes, strict);

  KVCacheDocument document(KVC_OpCode_Committed);
  if (document.initWithXMLString("fuzz", "ZnV6eg==.kvc", text) != 0) return 0;
  std::set<std::string> ids;
  document.addAllSubDomainsToSet(ids);
  readEverything(document, ids);
  changeSomething(document, ids);

  std::string printed;
  document.printStored(printed);

  // The commit's merge: this document's changes onto the text it came from.
  KVCacheDocument merged(KVC_OpCode_Committed);
  merged.initWithXMLStringAndMergeCachedDoc("fuzz", "ZnV6eg==.kvc", text, &document);

  // Sealing rewrites its argument in place, so it works on a copy and the print stays available
  // for the comparison. A seal that fails is passed over, not reported.
  std::string sealed = printed;
  if (store.embedSignature(sealed) == 0) {
    std::string unsealed;
    if (!store.unsealVerified(sealed, unsealed) || unsealed != printed) std::abort();
  }
  return 0;
}
