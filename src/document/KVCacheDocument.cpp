// KVCacheDocument: construction, destruction, a new document from the
// template, values, key lists and subdomain sets.
#include "document/KVCacheDocument.h"

#include <cstddef>
#include <ctime>
#include <new>
#include <vector>

#include "document/KVCacheElementLookup.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "support/KVCacheLog.h"
#include "support/StringList.h"
#include "support/ovu.h"

namespace {

// Ample for the time stamp: a signed 64-bit number takes at most 20 characters plus the
// terminator.
constexpr size_t kTimeBufferSize = 64;
const char kNullArgumentMessage[] = "Warn:Invalid argument subdomain or key or value is null.";

// Destroys records that a failed write made in KVC_OpCode_New, together
// with their unattached elements.
void discardNewRecords(KVCacheSubDomain* record, bool recordIsNew, KVCacheSubDomainChild* keyRecord,
                       bool keyRecordIsNew) {
  // The flags matter because an entry found by lookup is filed in the document and its element
  // hangs in the tree; deleting those here would leave dangling pointers. The element goes first,
  // since its pointer is read from the entry.
  if (keyRecordIsNew && keyRecord != nullptr) {
    delete keyRecord->keyElement;
    delete keyRecord;
  }
  if (recordIsNew && record != nullptr) {
    delete record->nodeElement;
    delete record;
  }
}

}  // namespace

KVCacheDocument::KVCacheDocument(KVC_OpCode opCode)
    : documentFileHandle(-1),
      xmlDocument(nullptr),
      rootElement(nullptr),
      opCode(opCode),
      documentTime(0) {}

KVCacheDocument::~KVCacheDocument() {
  // The entries go before the tree they point into. The values of deletedSubDomains are null, so
  // deleting them does nothing.
  for (auto& entry : subDomainRecords) delete entry.second;
  for (auto& entry : deletedSubDomains) delete entry.second;
  subDomainRecords.clear();
  deletedSubDomains.clear();
  // Takes the root element with it, which is why rootElement is only set to null and not deleted.
  delete xmlDocument;
  xmlDocument = nullptr;
  rootElement = nullptr;
}

KVCacheStatus KVCacheDocument::setDocumentFileHandle(int* handle) {
  // A null handle gives -1, the same value the constructor sets.
  documentFileHandle = handle != nullptr ? *handle : -1;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::initNewDocument(const char* subdomain, const char* fileName) {
  if (subdomain == nullptr || fileName == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument NULL Argument to KVCacheDoc.");
    return KVC_STATUS_BAD_DOCUMENT_ARGUMENT;
  }
  // One of the two pointers is enough to refuse, so a tree that was made but has no root also
  // counts as initialised.
  if (rootElement != nullptr || xmlDocument != nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Document is already initialized-[%s].", subdomain);
    return KVC_STATUS_ALREADY_INITIALIZED;
  }
  KVCacheStatus status = parseText(subdomain, kKVCDocumentTemplate, true);
  if (status != KVC_STATUS_OK) return status;
  status = adoptNames(subdomain, fileName);
  if (status != KVC_STATUS_OK) return status;
  // Set before the time stamp is written, because updateOpcodesWhileSetting turns New into Added.
  // A document that was created successfully therefore leaves here as Added, not as New.
  opCode = KVC_OpCode_New;

  char stamp[kTimeBufferSize];
  // The stamp is stored as decimal text through setValue, so it gets change entries like an
  // ordinary value.
  ovu_snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(std::time(nullptr)));
  status = setValue(kKVCMetaNodeID, kKVCTimeStampKey, stamp);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "While creating failed to set the Time stamp for kvc document <%s>.",
           subdomain);
    return status;
  }
  return KVC_STATUS_OK;
}

// Finds the node's entry, then the key's, and hands out a pointer to the text in the key's
// element. Reading can file new Committed entries on the way, but it leaves the document's opCode
// alone. outValue is written only on success.
KVCacheStatus KVCacheDocument::getValue(const char* subdomain, const char* key,
                                        const char** outValue) {
  if (subdomain == nullptr || key == nullptr || outValue == nullptr) {
    kvcLog(KVC_LOG_WARNING, kNullArgumentMessage);
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (*subdomain == '\0' || *key == '\0') {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheSubDomain* record = nullptr;
  KVCacheStatus status = getSubDomainRecord(subdomain, &record);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get Sub Domain Element.");
    return status;
  }
  // The lookup reports a missing node as KVC_STATUS_OK with a null entry; it becomes
  // KVC_STATUS_NOT_FOUND here.
  if (record == nullptr || record->opCode == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;
  KVCacheSubDomainChild* keyRecord = nullptr;
  status = getSubDomainChildRecord(record, key, &keyRecord);
  // A record that could not be made is no proof that the key is missing.
  if (status != KVC_STATUS_OK) return status;
  if (keyRecord == nullptr || keyRecord->opCode == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;
  *outValue = getElementText(keyRecord->keyElement);
  return KVC_STATUS_OK;
}

// Works in three stages: find or make the entries for node and key, put the text into the key's
// element, then let updateOpcodesWhileSetting attach and file whatever is new. Until that last
// stage new entries are reachable only from the local variables, so each failure path after their
// creation has to discard them.
KVCacheStatus KVCacheDocument::setValue(const char* subdomain, const char* key, const char* value) {
  if (subdomain == nullptr || key == nullptr || value == nullptr) {
    kvcLog(KVC_LOG_WARNING, kNullArgumentMessage);
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (*subdomain == '\0' || *key == '\0') {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  // An empty value is refused, so setting a key to "" does not clear it; a key is taken away with
  // deleteKeyInSubDomain.
  if (*value == '\0') {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument value is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheSubDomain* record = nullptr;
  KVCacheStatus status = getSubDomainRecord(subdomain, &record);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get Sub Domain Element.");
    return status;
  }
  bool recordIsNew = false;
  // A new node is made here but not yet linked under the root. If a later step fails, the tree
  // shows no empty node.
  if (record == nullptr || record->opCode == KVC_OpCode_Removed) {
    status = getNewSubDomainRecord(subdomain, &record);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "Failed to get New Sub Domain.");
      return status;
    }
    recordIsNew = true;
  }
  KVCacheSubDomainChild* keyRecord = nullptr;
  // For a node made just above, this searches an element without children and yields null, so a
  // first write to an unknown subdomain makes both a node entry and a key entry.
  status = getSubDomainChildRecord(record, key, &keyRecord);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get Sub Domain child.");
    // No key entry exists yet, hence the null and false. An existing node entry is left alone
    // because recordIsNew is false.
    discardNewRecords(record, recordIsNew, nullptr, false);
    return status;
  }
  bool keyRecordIsNew = false;
  if (keyRecord == nullptr || keyRecord->opCode == KVC_OpCode_Removed) {
    status = getNewSubDomainChildRecord(key, &keyRecord);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "Failed to create Sub Domain Element.");
      discardNewRecords(record, recordIsNew, nullptr, false);
      return status;
    }
    keyRecordIsNew = true;
  }

  // A new key's element is still unattached at this point, while an existing key's element is
  // changed in place, which ends the life of text pointers handed out for it earlier.
  try {
    // Read back from the first child; written behind a typed record's
    // elements the value would read back as empty.
    setElementText(keyRecord->keyElement, value);
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_WARNING, "Warn:Failed to create TiXmlText.");
    discardNewRecords(record, recordIsNew, keyRecord, keyRecordIsNew);
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  // On success the document owns the new entries and the tree owns their elements, so they must
  // not be discarded after this call.
  status = updateOpcodesWhileSetting(subdomain, record, key, keyRecord);
  if (status != KVC_STATUS_OK) {
    // Only New records can make it fail, and their elements leave with them.
    discardNewRecords(record, recordIsNew, keyRecord, keyRecordIsNew);
    return status;
  }
  return KVC_STATUS_OK;
}

// Lists the keys from the tree and not from the change entries. Writes and deletions alter the
// tree at once, so the list shows the session's own uncommitted changes as well as keys that have
// no entry yet.
KVCacheStatus KVCacheDocument::getAllKeysFromSubDomain(const char* subdomain, char*** outList) {
  if (subdomain == nullptr || outList == nullptr) {
    kvcLog(KVC_LOG_WARNING, kNullArgumentMessage);
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (*subdomain == '\0') {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheSubDomain* record = nullptr;
  KVCacheStatus status = getSubDomainRecord(subdomain, &record);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get Sub Domain Element.");
    return status;
  }
  if (record == nullptr || record->opCode == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;

  // Holds borrowed pointers into the id attributes. They stay good because the tree is not changed
  // before kvcNewStringList has used them.
  std::vector<const char*> ids;
  try {
    for (TiXmlElement* child = record->nodeElement->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      const char* id = child->Attribute("id");
      if (id != nullptr) ids.push_back(id);  // an element without id is no key
    }
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  char** list = kvcNewStringList(ids);
  // outList is still untouched here, so a caller has nothing to free after a failure.
  if (list == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Failed to allocate memory for stringRef list.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  *outList = list;
  return KVC_STATUS_OK;
}

// Adds to what the set already holds, so one set can gather the ids of several documents.
KVCacheStatus KVCacheDocument::addAllSubDomainsToSet(std::set<std::string>& ids) {
  if (rootElement == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid document rootElement is null.");
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  return getSubDomainsFromRootElement(rootElement, ids);
}

// Needs just a root element, so it also serves a tree that belongs to no KVCacheDocument. Each
// child with an id goes in, the meta node included, and repeated ids merge: a, b, a add two
// entries.
KVCacheStatus KVCacheDocument::getSubDomainsFromRootElement(TiXmlElement* root,
                                                            std::set<std::string>& ids) {
  if (root == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid argument docRootElement null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  try {
    for (TiXmlElement* child = root->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      const char* id = child->Attribute("id");
      if (id != nullptr) ids.insert(id);
    }
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}

TiXmlElement* KVCacheDocument::getSubDomainElement(const char* subdomain) {
  // nodeIndex is tied to one parent, so it must be asked about rootElement alone. Without a root
  // the answer is null.
  return nodeIndex.find(rootElement, subdomain);
}

TiXmlElement* KVCacheDocument::getSubDomainChildElement(TiXmlElement* node, const char* key) {
  // Looks under whichever node is passed and so does not use a record's keyIndex, unlike
  // getSubDomainChildRecord.
  return getChildElement(node, "key", key);
}
