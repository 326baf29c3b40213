// KVCache: life cycle, the document cache and the plain key/value
// operations of a session.  Enumeration is in KVCacheEnumeration.cpp, the
// commit in KVCacheCommit.cpp.
#include "session/KVCache.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "session/KVCacheDocumentAccess.h"
#include "support/ovu.h"

namespace {

// The same version is spelled out in kVersionBanner, so the numbers and the banner must be changed
// together.
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionMicro = 3;
constexpr const char kVersionBanner[] = "KVCache 1.0 Release (build 1.0.3.1)";

// Reads the first character unconditionally, so callers must have ruled out null before.
bool isEmpty(const char* text) { return text[0] == '\0'; }

}  // namespace

// With m_self null, isValidHandle refuses the object until initKVCache has succeeded.
KVCache::KVCache() : m_self(nullptr), m_sessiontype(0), m_documents(), m_store() {}

KVCache::~KVCache() {
  // Nothing is written: changes that were not committed are dropped.
  for (auto& entry : m_documents) {
    // The cache owns its documents through plain pointers, so each must be deleted here; the map
    // would only drop the pointers. A null slot is harmless to delete.
    delete entry.second;
    entry.second = nullptr;
  }
  m_documents.clear();
}

// Sets the type and the self-reference only after the store has initialised, so a failed call
// leaves the handle invalid.
KVCacheStatus KVCache::initKVCache(KVCacheType type) {
  KVCacheStatus status = m_store.initialize();
  if (status == KVC_STATUS_OK) {
    m_sessiontype = type;
    m_self = this;
  }
  return status;
}

// --- argument checks --------------------------------------------------------

bool KVCache::isReservedSubDomain(const char* subdomain) {
  // The comparison is exact and case-sensitive: a name that merely starts with a reserved id is
  // accepted. The subdomain must not be null, which is why callers test that first.
  for (const char* reserved : {kKVCMetaNodeID, kKVCSignatureNodeID, kKVCFeaturesSubDomain}) {
    if (std::strcmp(subdomain, reserved) == 0) {
      LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is reserved: %s", subdomain);
      return true;
    }
  }
  return false;
}

// --- document cache ---------------------------------------------------------

KVCacheStatus KVCache::getCachedKVCDocument(const char* subdomain, KVCacheDocument** outDocument) {
  *outDocument = nullptr;
  // The lookup builds a std::string from subdomain, which can run out of memory; the handler turns
  // that into a status.
  try {
    auto found = m_documents.find(subdomain);
    // A slot holding null counts as not cached, so the document is loaded again.
    if (found != m_documents.end() && found->second != nullptr) {
      *outDocument = found->second;
      return KVC_STATUS_OK;
    }
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return loadKVCDocument(subdomain, outDocument);
}

// Asks the store for the file name and then the text, builds a document from it and caches it.
// *outDocument is set only after the cache has taken the document, so every failure leaves it
// null. Call it only when the cache holds no document for subdomain, as getCachedKVCDocument does:
// the slot is overwritten without deleting what it held.
KVCacheStatus KVCache::loadKVCDocument(const char* subdomain, KVCacheDocument** outDocument) {
  *outDocument = nullptr;
  try {
    std::string fileName;
    KVCacheStatus status = m_store.getCacheDocFileName(subdomain, fileName);
    if (status != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_INFO, "Could not get encrypted cache doc file name <%s>.", subdomain);
      return status;
    }
    std::string text;
    status = m_store.getCacheDocData(fileName, text, nullptr);
    if (status == KVC_STATUS_DAMAGED_DOCUMENT) m_store.handleCorruptedKVCFile(fileName);
    if (status != KVC_STATUS_OK) return status;  // the store has logged the cause

    // The document starts as Committed because it matches its file; syncToFile skips that state,
    // so a subdomain that was only read is not rewritten.
    KVCacheDocument* document = new (std::nothrow) KVCacheDocument(KVC_OpCode_Committed);
    if (document == nullptr) {
      LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
      return KVC_STATUS_OUT_OF_MEMORY;
    }
    status = document->initWithXMLString(subdomain, fileName.c_str(), text);
    if (status != KVC_STATUS_OK) {
      // Damage may show only now, after the store's own read reported success, so the store is
      // told about the file here as well.
      if (status == KVC_STATUS_DAMAGED_DOCUMENT) m_store.handleCorruptedKVCFile(fileName);
      delete document;
      return status;
    }
    try {
      m_documents[subdomain] = document;
    } catch (const std::bad_alloc&) {
      // The cache did not take the pointer, so this method still owns the document and must delete
      // it.
      delete document;
      LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
      return KVC_STATUS_OUT_OF_MEMORY;
    }
    *outDocument = document;
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

// Makes a document without entering it into m_documents. Until the caller does that, syncToFile
// cannot see it and the destructor does not free it.
KVCacheStatus KVCache::newKVCDocument(const char* subdomain, KVCacheDocument** outDocument) {
  *outDocument = nullptr;
  try {
    std::string fileName;
    KVCacheStatus status = m_store.getCacheDocFileName(subdomain, fileName);
    if (status != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_ERROR, "ERROR:Could not get mangled cache doc file name <%s>.", subdomain);
      return status;
    }
    KVCacheDocument* document = new (std::nothrow) KVCacheDocument(KVC_OpCode_New);
    if (document == nullptr) {
      LogMsg(KVC_LOG_ERROR, "ERROR:Failed to Allocate Memory");
      return KVC_STATUS_OUT_OF_MEMORY;
    }
    status = document->initNewDocument(subdomain, fileName.c_str());
    if (status != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_ERROR, "ERROR:Could not initNewDocument SubDomain <%s>.", subdomain);
      delete document;
      return status;
    }
    // The state moves from New to Added only once initialisation has succeeded. The commit passes
    // over New documents, so without this step the subdomain would never be written.
    document->setOpCode(KVC_OpCode_Added);
    *outDocument = document;
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_ERROR, "ERROR:Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

// --- plain values -----------------------------------------------------------

KVCacheStatus KVCache::setValue(const char* subdomain, const char* key, const char* value) {
  if (subdomain == nullptr || key == nullptr || value == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (isEmpty(subdomain) || isEmpty(key)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  const KVCacheDocumentWrite how = {subdomain, KVC_LOG_INFO, "Got NULL kvcDocument-[%s]", false};
  // The change is passed as a lambda that captures this call's arguments by reference, so it must
  // run before setValue returns.
  return kvcWriteSessionDocument(
      *this, m_documents, how, subdomain,
      [&](KVCacheDocument& document) { return document.setValue(subdomain, key, value); });
}

// Refused arguments and a failed lookup return before the document is asked, leaving *outValue as
// the caller had it. The document found is only borrowed from the session and must not be deleted
// here.
KVCacheStatus KVCache::getValue(const char* subdomain, const char* key, const char** outValue) {
  if (subdomain == nullptr || key == nullptr || outValue == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or outValue is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (isEmpty(subdomain) || isEmpty(key)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheDocument* document = nullptr;
  KVCacheStatus status = kvcFindSessionDocument(*this, subdomain, KVC_LOG_INFO,
                                                "Got NULL kvcDocument-[%s]", subdomain, &document);
  if (status != KVC_STATUS_OK) return status;
  return document->getValue(subdomain, key, outValue);
}

KVCacheStatus KVCache::getAllKeysFromSubDomain(const char* subdomain, char*** outList) {
  // Null is tested before emptiness, and both before the reserved ids, because the later tests
  // read the characters of subdomain.
  if (subdomain == nullptr || outList == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or OutKeyList is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (isEmpty(subdomain)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheDocument* document = nullptr;
  KVCacheStatus status = kvcFindSessionDocument(*this, subdomain, KVC_LOG_INFO,
                                                "Got NULL kvcDocument-[%s]", subdomain, &document);
  if (status != KVC_STATUS_OK) return status;
  return document->getAllKeysFromSubDomain(subdomain, outList);
}

// Works on the cached document, reading it from the store first if needed; the file itself stays
// until syncToFile. A subdomain that cannot be loaded returns the lookup's status, and no document
// is created just to be deleted.
KVCacheStatus KVCache::deleteSubDomain(const char* subdomain) {
  if (subdomain == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmptyStr(subdomain) != kOVU_STR_IS_NOT_EMPTY) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is NULL or empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheDocument* document = nullptr;
  KVCacheStatus status = getCachedKVCDocument(subdomain, &document);
  if (status != KVC_STATUS_OK) return status;
  if (document == nullptr) {
    LogMsg(KVC_LOG_INFO, "Got NULL kvcDocument-[%s]", subdomain);
    return KVC_STATUS_MISSING_OBJECT;
  }
  // The document marks itself removed when the subdomain is its own; it
  // stays in the cache so that the commit deletes its file.
  return document->deleteSubDomain(subdomain);
}

KVCacheStatus KVCache::deleteKeyInSubDomain(const char* subdomain, const char* key) {
  if (subdomain == nullptr || key == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmptyStr(subdomain) != kOVU_STR_IS_NOT_EMPTY ||
      ovu_isEmptyStr(key) != kOVU_STR_IS_NOT_EMPTY) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheDocument* document = nullptr;
  KVCacheStatus status = getCachedKVCDocument(subdomain, &document);
  if (status != KVC_STATUS_OK) {
    LogMsg(KVC_LOG_INFO, "Failed to generate cache document <%s>.", subdomain);
    return status;
  }
  if (document == nullptr) {
    LogMsg(KVC_LOG_INFO, "Got NULL kvcDocument");
    return KVC_STATUS_MISSING_OBJECT;
  }
  // A removed document stays cached until the commit, so the lookup still finds it. Its keys count
  // as gone, and the document is not changed again.
  if (document->getOpCode() == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;
  return document->deleteKeyInSubDomain(subdomain, key);
}

// --- time stamps, validity, version -----------------------------------------

KVCacheStatus KVCache::resetCachedDocumentsTimeStamp() {
  // One failure does not stop the loop. If the second of three documents fails, the third is still
  // updated and the result is KVC_STATUS_CLOCK_UPDATE_FAILED, which later successes do not clear.
  // Only cached documents are touched.
  KVCacheStatus status = KVC_STATUS_OK;
  for (auto& entry : m_documents) {
    if (entry.second == nullptr) continue;
    if (entry.second->resetDocumentTime() != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_WARNING, "Warn:Failed to update clock for the doucment-%s.",
             entry.first.c_str());
      status = KVC_STATUS_CLOCK_UPDATE_FAILED;
    }
  }
  return status;
}

// The flag is true only for KVC_STATUS_OK. The store's status is returned as well, so a caller can
// tell why the flag is false.
KVCacheStatus KVCache::isValid(bool* outIsValid) {
  if (outIsValid == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  KVCacheStatus status = m_store.isValid();
  *outIsValid = status == KVC_STATUS_OK;
  return status;
}

KVCacheStatus KVCache::getVersion(int* major, int* minor, int* micro, const char** banner) {
  // Each output is optional, so a caller passes null for the parts it does not want. The banner
  // points to static storage and must not be freed.
  if (major != nullptr) *major = kVersionMajor;
  if (minor != nullptr) *minor = kVersionMinor;
  if (micro != nullptr) *micro = kVersionMicro;
  if (banner != nullptr) *banner = kVersionBanner;
  return KVC_STATUS_OK;
}
