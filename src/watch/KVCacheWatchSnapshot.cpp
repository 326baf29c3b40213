// Reading and comparing watcher snapshots (KVCacheWatchSnapshot.h).
#include "watch/KVCacheWatchSnapshot.h"

#include <tinyxml.h>

#include <cstring>

#include "KVCacheWatch.h"
#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheOpCode.h"
#include "document/KVCacheStoredForm.h"
#include "store/KVCacheStore.h"

namespace {

bool isRecordKey(const char* id) {
  return std::strcmp(id, kKVCRadavaKey) == 0 || std::strcmp(id, kKVCInstallerProductInfoKey) == 0;
}

// Reads and parses the store file fileName.  0 with present set (and the
// document loaded when present); another status when it cannot be read now.
KVCacheStatus loadDocument(KVCacheStore& store, const std::string& subdomain,
                           const std::string& fileName, KVCacheDocument& document, bool& present) {
  present = false;
  std::string text;
  const KVCacheStore::ReadResult read = store.read(fileName, text, KVCacheStore::ReadMode::Plain);
  KVCacheStatus status = read.status;
  // No folder or file, an empty one (being created), a damaged one or one
  // too large to be read: sessions read no document there either.
  if (status == KVC_STATUS_NO_STORE_FILE || status == KVC_STATUS_DAMAGED_DOCUMENT ||
      (status == KVC_STATUS_READ_FAILED && read.tooLarge)) {
    return KVC_STATUS_OK;
  }
  if (status != KVC_STATUS_OK) return status;
  status = document.initWithXMLString(subdomain.c_str(), fileName.c_str(), text);
  // Damaged, or cut short by a NUL byte (0x302 from the parse): no document.
  if (status == KVC_STATUS_DAMAGED_DOCUMENT || status == KVC_STATUS_READ_FAILED)
    return KVC_STATUS_OK;
  if (status != KVC_STATUS_OK) return status;
  present = true;
  return KVC_STATUS_OK;
}

}  // namespace

KVCacheStatus readSubdomainSnapshot(KVCacheStore& store, const std::string& subdomain,
                                    const std::string& fileName, KVCacheWatchSnapshot& out) {
  KVCacheDocument document(KVC_OpCode_Committed);
  bool present = false;
  KVCacheStatus status = loadDocument(store, subdomain, fileName, document, present);
  if (status != KVC_STATUS_OK) return status;
  KVCacheWatchSnapshot snapshot;
  snapshot.present = present;
  if (present) {
    if (const TiXmlElement* node = document.getSubDomainElement(subdomain.c_str())) {
      for (const TiXmlElement* key = node->FirstChildElement(); key != nullptr;
           key = key->NextSiblingElement()) {
        const char* id = key->Attribute("id");
        if (id == nullptr) continue;
        (isRecordKey(id) ? snapshot.records : snapshot.values)[id] = kvcPrintStored(*key);
      }
    }
  }
  out.present = snapshot.present;
  out.values.swap(snapshot.values);
  out.records.swap(snapshot.records);
  return KVC_STATUS_OK;
}

KVCacheStatus readFeaturesSnapshot(KVCacheStore& store, const std::string& fileName,
                                   KVCacheFeaturesSnapshot& out) {
  KVCacheDocument document(KVC_OpCode_Committed);
  bool present = false;
  KVCacheStatus status = loadDocument(store, kKVCFeaturesSubDomain, fileName, document, present);
  if (status != KVC_STATUS_OK) return status;
  KVCacheFeaturesSnapshot snapshot;
  if (present && document.rootElement != nullptr) {
    for (const TiXmlElement* node = document.rootElement->FirstChildElement(); node != nullptr;
         node = node->NextSiblingElement()) {
      const char* id = node->Attribute("id");
      if (id == nullptr || std::strcmp(id, kKVCMetaNodeID) == 0) continue;
      // A repeated node: the document answers from the first one.
      snapshot.emplace(id, kvcPrintStored(*node));
    }
  }
  out.swap(snapshot);
  return KVC_STATUS_OK;
}

uint32_t snapshotChanges(const KVCacheWatchSnapshot& before, const KVCacheWatchSnapshot& after) {
  if (before.present && !after.present) return KVC_WATCH_DELETED;
  if (!before.present && !after.present) return 0;
  uint32_t what = 0;
  if (before.values != after.values) what |= KVC_WATCH_VALUES;
  if (before.records != after.records) what |= KVC_WATCH_RECORDS;
  if (!before.present && after.records.empty()) what |= KVC_WATCH_VALUES;
  return what;
}
