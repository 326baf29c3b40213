// KVCacheDocument: deleting subdomains and keys.  Elements leave the tree at
// once; the ids are listed so that the merge removes them from the stored
// text as well.
#include <new>

#include "document/KVCacheDocument.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "support/KVCacheLog.h"

KVCacheStatus KVCacheDocument::deleteSubDomain(const char* subdomain) {
  KVCacheStatus status = deleteSubDomainNode(subdomain);
  // An explicit deletion takes the whole stored node, whatever the session
  // deleted from it before.
  if (status == KVC_STATUS_OK) {
    auto marked = keysDeletedWithSubDomain.find(subdomain);
    if (marked != keysDeletedWithSubDomain.end()) keysDeletedWithSubDomain.erase(marked);
  }
  return status;
}

bool KVCacheDocument::removedWithLastKey() const {
  return opCode == KVC_OpCode_Removed &&
         keysDeletedWithSubDomain.find(subDomainID) != keysDeletedWithSubDomain.end();
}

void KVCacheDocument::noteKeysDeletedWithSubDomain(const char* subdomain,
                                                   const KVCacheSubDomain& record) {
  // Listed as deleted without a note: an explicit deletion earlier in this
  // session, which still takes the whole stored node.
  if (deletedSubDomains.find(subdomain) != deletedSubDomains.end() &&
      keysDeletedWithSubDomain.find(subdomain) == keysDeletedWithSubDomain.end())
    return;
  auto slot = keysDeletedWithSubDomain.end();
  try {
    slot = keysDeletedWithSubDomain.try_emplace(subdomain).first;
    for (const auto& deleted : record.deletedKeys) slot->second.insert(deleted.first);
  } catch (const std::bad_alloc&) {
    // An incomplete note would keep deleted keys in the store.
    if (slot != keysDeletedWithSubDomain.end()) keysDeletedWithSubDomain.erase(slot);
  }
}

KVCacheStatus KVCacheDocument::deleteSubDomainNode(const char* subdomain) {
  if (subdomain == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (*subdomain == '\0') {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheSubDomain* record = nullptr;
  KVCacheStatus status = getSubDomainRecord(subdomain, &record);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get Sub Domain Element %d.", static_cast<int>(status));
    return status;
  }
  if (record == nullptr || record->opCode == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;

  try {
    deletedSubDomains.try_emplace(subdomain, nullptr);
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  TiXmlElement* node = record->nodeElement;
  if (node != nullptr && node->Parent() != nullptr) {
    if (node->Parent() == rootElement) nodeIndex.removing(node);
    node->Parent()->RemoveChild(node);
  }

  record->opCode = KVC_OpCode_Removed;
  record->deleteAllKeys();
  delete record;
  auto filed = subDomainRecords.find(subdomain);
  if (filed != subDomainRecords.end()) subDomainRecords.erase(filed);

  opCode = subDomainID == subdomain ? KVC_OpCode_Removed : KVC_OpCode_Updated;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::deleteKeyInSubDomain(const char* subdomain, const char* key) {
  if (subdomain == nullptr || key == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (*subdomain == '\0' || *key == '\0') {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheSubDomain* record = nullptr;
  KVCacheStatus status = getSubDomainRecord(subdomain, &record);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get SubDomain Element %d.", static_cast<int>(status));
    return status;
  }
  if (record == nullptr || record->opCode == KVC_OpCode_Removed) {
    kvcLog(KVC_LOG_INFO, "NO SubDomain with id <%s> found.", subdomain);
    return KVC_STATUS_NOT_FOUND;
  }
  KVCacheSubDomainChild* keyRecord = nullptr;
  status = getSubDomainChildRecord(record, key, &keyRecord);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get SubDomain child %d.", static_cast<int>(status));
    return status;
  }
  if (keyRecord == nullptr || keyRecord->opCode == KVC_OpCode_Removed) {
    kvcLog(KVC_LOG_INFO, "NO key found with id <%s> in SubDomain <%s>.", key, subdomain);
    return KVC_STATUS_NOT_FOUND;
  }

  // The key id is listed before the element goes, so that running out of
  // memory leaves the document as it was.
  TiXmlElement* keyElement = keyRecord->keyElement;
  const KVC_OpCode keyState = keyRecord->opCode;
  keyRecord->opCode = KVC_OpCode_Removed;
  if (!record->deleteChildKey(key)) {
    keyRecord->opCode = keyState;
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  if (keyElement != nullptr && keyElement->Parent() != nullptr) {
    if (keyElement->Parent() == record->nodeElement) record->keyIndex.removing(keyElement);
    keyElement->Parent()->RemoveChild(keyElement);
  }

  updateOpCodesWhileDeleting(subdomain, record, key, nullptr);

  if (record->nodeElement == nullptr || record->nodeElement->FirstChildElement() == nullptr) {
    kvcLog(KVC_LOG_INFO, "No Children found for the subDomain <%s>, deleting it.", subdomain);
    // In the session's view the subdomain is gone.  In the store, other
    // sessions may have added keys since this one read it: the merge removes
    // only the keys deleted here, so they are noted first.  Without memory
    // for the note the whole node goes, as for an explicit deletion.
    noteKeysDeletedWithSubDomain(subdomain, *record);
    // Should the deletion fail (no memory), the record must still carry the
    // key's deletion to the stored text.
    if (deleteSubDomainNode(subdomain) != KVC_STATUS_OK) record->opCode = KVC_OpCode_Updated;
    return KVC_STATUS_OK;
  }
  record->opCode = KVC_OpCode_Updated;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::updateOpCodesWhileDeleting(const char* /*subdomain*/,
                                                          KVCacheSubDomain* /*record*/,
                                                          const char* /*key*/,
                                                          KVCacheSubDomainChild* /*keyRecord*/) {
  if (opCode == KVC_OpCode_Committed || opCode > KVC_OpCode_Removed) opCode = KVC_OpCode_Updated;
  return KVC_STATUS_OK;
}
