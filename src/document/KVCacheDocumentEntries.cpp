// KVCacheDocument: the change-entry lookups, new entries and elements, and
// the state transitions of a write.
#include <new>

#include "document/KVCacheDocument.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "support/KVCacheLog.h"

namespace {

// Invalid states (5 and above) behave like KVC_OpCode_Committed.
bool actsCommitted(KVC_OpCode code) {
  return code == KVC_OpCode_Committed || code > KVC_OpCode_Removed;
}

}  // namespace

// Looks among the filed entries first and then in the tree, making an entry for a node met for the
// first time. Repeated calls therefore return the same entry, and state changes made through it
// are kept. A deleted subdomain is in neither place and reads as missing.
KVCacheStatus KVCacheDocument::getSubDomainRecord(const char* subdomain,
                                                  KVCacheSubDomain** outRecord) {
  if (subdomain == nullptr || outRecord == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:getSubDomainRecord Null arguments.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  auto found = subDomainRecords.find(subdomain);
  // A slot holding null counts as no entry, and the search goes on in the tree.
  if (found != subDomainRecords.end() && found->second != nullptr) {
    *outRecord = found->second;
    return KVC_STATUS_OK;
  }
  *outRecord = nullptr;
  // Checked after the map, so an entry already filed is returned without needing the root.
  if (rootElement == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid document rootElement is null.");
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  TiXmlElement* node = getSubDomainElement(subdomain);
  if (node == nullptr) return KVC_STATUS_OK;

  // Committed means that this session has not changed the node; a later write moves it to Updated.
  KVCacheSubDomain* record = new (std::nothrow) KVCacheSubDomain(node, KVC_OpCode_Committed);
  if (record == nullptr) return KVC_STATUS_OBJECT_ALLOC_FAILED;
  try {
    // Also fills a slot that was present but null. If making the slot fails, only the entry is
    // deleted, since the node belongs to the tree.
    subDomainRecords[subdomain] = record;
  } catch (const std::bad_alloc&) {
    delete record;
    return KVC_STATUS_OBJECT_ALLOC_FAILED;
  }
  *outRecord = record;
  return KVC_STATUS_OK;
}

// The same search one level down: the entries filed in the node's record, then its elements. An
// unattached New record works too, its node simply having no children yet.
KVCacheStatus KVCacheDocument::getSubDomainChildRecord(KVCacheSubDomain* record, const char* key,
                                                       KVCacheSubDomainChild** outRecord) {
  if (record == nullptr || key == nullptr || outRecord == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:getSubDomainChildRecord Null arguments.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  KVCacheSubDomainChild* keyRecord = record->getChild(key);
  if (keyRecord != nullptr) {
    *outRecord = keyRecord;
    return KVC_STATUS_OK;
  }
  *outRecord = nullptr;
  // keyIndex belongs to this record and must be given its nodeElement on each call.
  TiXmlElement* keyElement = record->keyIndex.find(record->nodeElement, key);
  if (keyElement == nullptr) return KVC_STATUS_OK;

  keyRecord = new (std::nothrow) KVCacheSubDomainChild(keyElement, KVC_OpCode_Committed);
  if (keyRecord == nullptr) return KVC_STATUS_OBJECT_ALLOC_FAILED;
  if (record->addChild(key, keyRecord) != KVC_STATUS_OK) {
    // The entry was not filed and is still owned here; its element stays in the tree.
    delete keyRecord;
    return KVC_STATUS_OBJECT_ALLOC_FAILED;
  }
  *outRecord = keyRecord;
  return KVC_STATUS_OK;
}

// The new element has no parent, so the caller must link it or delete it. outElement is written
// only on success.
KVCacheStatus KVCacheDocument::newElementWithNameAndID(const char* name, const char* id,
                                                       TiXmlElement** outElement) {
  if (name == nullptr || id == nullptr || outElement == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument name or id or element is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  TiXmlElement* element = newElementWithID(name, id);
  if (element == nullptr) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory for new Subdomain.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  *outElement = element;
  return KVC_STATUS_OK;
}

// Makes the element first and then the entry pointing at it. outRecord is set once both exist, so
// a caller sees either a complete pair or an error.
KVCacheStatus KVCacheDocument::getNewSubDomainRecord(const char* subdomain,
                                                     KVCacheSubDomain** outRecord) {
  if (subdomain == nullptr || outRecord == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:getNewSubDomainRecord Null arguments.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  TiXmlElement* node = nullptr;
  KVCacheStatus status = newElementWithNameAndID("node", subdomain, &node);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to create new SubDomain record");
    return status;
  }
  KVCacheSubDomain* record = new (std::nothrow) KVCacheSubDomain(node, KVC_OpCode_New);
  if (record == nullptr) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory For cache subDomain record ");
    // Neither a tree nor an entry holds the node yet, so it would leak without this.
    delete node;
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  *outRecord = record;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::getNewSubDomainChildRecord(const char* key,
                                                          KVCacheSubDomainChild** outRecord) {
  if (key == nullptr || outRecord == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:getNewSubDomainChildRecord Null arguments.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  TiXmlElement* keyElement = nullptr;
  KVCacheStatus status = newElementWithNameAndID("key", key, &keyElement);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to create new SubDomain Child record");
    return status;
  }
  KVCacheSubDomainChild* record =
      new (std::nothrow) KVCacheSubDomainChild(keyElement, KVC_OpCode_New);
  if (record == nullptr) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory For cache subDomain record ");
    // As for a node, the unattached element has no other owner when the entry cannot be made.
    delete keyElement;
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  *outRecord = record;
  return KVC_STATUS_OK;
}

// Runs in two parts. The first reserves the map slot and files the key entry, and can fail; the
// second links elements and moves states, and has no failure return. Writing a new key to an
// unchanged node of a Committed document gives document Updated, node Updated and key Added;
// overwriting an unchanged key gives Updated for all three.
KVCacheStatus KVCacheDocument::updateOpcodesWhileSetting(const char* subdomain,
                                                         KVCacheSubDomain* record, const char* key,
                                                         KVCacheSubDomainChild* keyRecord) {
  if (subdomain == nullptr || record == nullptr || key == nullptr || keyRecord == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:updateOpcodesWhileSetting Null arguments.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  // New also means unattached and unfiled, so these flags decide what has to be linked below.
  // Passing an attached entry still marked New would link its element a second time.
  const bool recordIsNew = record->opCode == KVC_OpCode_New;
  const bool keyRecordIsNew = keyRecord->opCode == KVC_OpCode_New;
  if (recordIsNew && rootElement == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid document rootElement is null.");
    return KVC_STATUS_UNUSABLE_CONTENT;
  }

  // The map slots are the only allocations; they come first so that a
  // failure leaves everything as it was.
  auto slot = subDomainRecords.end();
  bool slotAdded = false;
  if (recordIsNew) {
    try {
      // Leaves an existing slot and its entry as they are. slotAdded records which case it was,
      // for the rollback below.
      auto placed = subDomainRecords.try_emplace(subdomain, nullptr);
      slot = placed.first;
      slotAdded = placed.second;
    } catch (const std::bad_alloc&) {
      kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
      return KVC_STATUS_OUT_OF_MEMORY;
    }
  }
  if (keyRecordIsNew) {
    KVCacheStatus status = record->addChild(key, keyRecord);
    if (status != KVC_STATUS_OK) {
      // Only a slot made by this call is taken back; an older one can hold an entry the document
      // still owns.
      if (slotAdded) subDomainRecords.erase(slot);
      kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
      return status;
    }
  }

  // A document whose own subdomain was deleted becomes Added again when something is written to
  // it. Added and Updated match neither branch and stay.
  if (opCode == KVC_OpCode_New || opCode == KVC_OpCode_Removed) {
    opCode = KVC_OpCode_Added;
  } else if (actsCommitted(opCode)) {
    opCode = KVC_OpCode_Updated;
  }

  if (recordIsNew) {
    // A fresh slot holds null, and deleting null does nothing. An older entry is replaced and
    // freed, and the comparison keeps the entry being filed from being freed itself.
    if (slot->second != record) delete slot->second;
    slot->second = record;
    // LinkEndChild takes over the element itself instead of a copy, so record->nodeElement stays
    // valid and the tree now owns it.
    rootElement->LinkEndChild(record->nodeElement);
    // Comes after the link, as appended() expects the child to be the last one already.
    nodeIndex.appended(record->nodeElement);
    record->opCode = KVC_OpCode_Added;
  } else if (actsCommitted(record->opCode)) {
    record->opCode = KVC_OpCode_Updated;
  }

  if (keyRecordIsNew) {
    // Works for an old node and for one linked just above. From here the key's element is freed
    // with its node, so the entry must not delete it.
    record->nodeElement->LinkEndChild(keyRecord->keyElement);
    record->keyIndex.appended(keyRecord->keyElement);
    keyRecord->opCode = KVC_OpCode_Added;
  } else if (actsCommitted(keyRecord->opCode)) {
    // A key that is already Added stays Added when it is set again, so it still counts as created
    // in this session.
    keyRecord->opCode = KVC_OpCode_Updated;
  }
  return KVC_STATUS_OK;
}
