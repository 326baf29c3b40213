// KVCache: the features of every subdomain, kept in the features document
// (the document of the reserved subdomain "__kvc_features__").  Reads never
// create that document; the first successful write of a session creates it
// when the store holds none.
#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "records/RecordKeyAccess.h"
#include "records/TypedRecords.h"
#include "session/KVCacheDocumentAccess.h"
#include "session/KVCacheSession.h"
#include "support/ovu.h"

namespace {

// Reads, writes and deletes features per subdomain, all inside one shared document, so the
// subdomain argument selects records within that document and not the document itself. The
// getters, setters and deletion check their arguments first and then obtain the document: reads
// and the deletion look it up with kvcFindSessionDocument, while the setters hand a callback to
// kvcWriteSessionDocument. The kvc function called on the document does the record work. This log
// line serves the two reads, for which having no document is only informational.
const KVCRecordLogLine kNoDocumentForRead = {KVC_LOG_INFO, "Got NULL kvcDocument-[%s]"};

}  // namespace

KVCacheStatus KVCache::getFeatures(const char* subdomain, KVCFeatures* outFeatures) {
  if (outFeatures == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument outFeatures is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  // A null or empty subdomain asks for the features of every subdomain.
  KVCacheDocument* document = nullptr;
  // The document is chosen by the constant; the subdomain argument only fills the %s of the log
  // line. A null pointer must not reach that format, hence the empty string: a null subdomain
  // gives "Got NULL kvcDocument-[]".
  KVCacheStatus status =
      kvcFindSessionDocument(*this, kKVCFeaturesSubDomain, kNoDocumentForRead.level,
                             kNoDocumentForRead.format, subdomain ? subdomain : "", &document);
  if (status != KVC_STATUS_OK) return status;
  if (subdomain == nullptr || ovu_isEmpty(subdomain))
    return kvcGetAllFeatures(*document, outFeatures);
  return kvcGetFeatures(*document, subdomain, outFeatures);
}

KVCacheStatus KVCache::setFeatures(const char* subdomain, const KVCFeatures* features) {
  if (subdomain == nullptr || features == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or inFeatures is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  // A reserved name such as "__kvc_features__" cannot be given features; it is turned away before
  // any document is looked up or created.
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  const KVCacheDocumentWrite how = {kKVCFeaturesSubDomain, KVC_LOG_WARNING,
                                    "Warn:Got NULL features kvcDocument.", false};
  // The lambda captures by reference and so borrows the caller's pointers: subdomain and features
  // must stay valid until this call returns, and the callback must not be kept beyond it.
  return kvcWriteSessionDocument(
      *this, m_documents, how, subdomain,
      [&](KVCacheDocument& document) { return kvcSetFeatures(document, subdomain, features); });
}

// Gives two separate results: the return value says whether the call worked, and outStatus
// receives the feature's own status. When an argument is rejected or the lookup fails, outStatus
// is left unwritten, so callers must check the return value first.
KVCacheStatus KVCache::getFeature(const char* subdomain, const char* featureID,
                                  int32_t* outStatus) {
  if (subdomain == nullptr || featureID == nullptr || outStatus == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or inFeatureID is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain) || ovu_isEmpty(featureID)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument inSubdomainID or inFeatureID is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheDocument* document = nullptr;
  KVCacheStatus status =
      kvcFindSessionDocument(*this, kKVCFeaturesSubDomain, kNoDocumentForRead.level,
                             kNoDocumentForRead.format, subdomain, &document);
  // document starts out null and may be dereferenced only after an OK lookup.
  if (status != KVC_STATUS_OK) return status;
  return kvcGetFeature(*document, subdomain, featureID, outStatus);
}

KVCacheStatus KVCache::setFeature(const char* subdomain, const char* featureID, int32_t status) {
  if (subdomain == nullptr || featureID == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or inFeatureID is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain) || ovu_isEmpty(featureID)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument inSubdomainID or inFeatureID is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  // Comes after the null and empty checks, so the name tested here is a real, non-empty string.
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  const KVCacheDocumentWrite how = {kKVCFeaturesSubDomain, KVC_LOG_WARNING,
                                    "Warn:Got NULL kvcDocument in setFeature", false};
  return kvcWriteSessionDocument(*this, m_documents, how, subdomain,
                                 [&](KVCacheDocument& document) {
                                   return kvcSetFeature(document, subdomain, featureID, status);
                                 });
}

KVCacheStatus KVCache::deleteAllFeaturesFromSubDomain(const char* subdomain) {
  if (subdomain == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  // The deletion uses the lookup of the reads, not the write helper of the setters, so no document
  // is created merely to be emptied. Having none is logged as a warning here and its status is
  // returned.
  KVCacheDocument* document = nullptr;
  KVCacheStatus status =
      kvcFindSessionDocument(*this, kKVCFeaturesSubDomain, KVC_LOG_WARNING,
                             "Warn:Got NULL kvcDocument -[%s]", subdomain, &document);
  if (status != KVC_STATUS_OK) return status;
  return kvcDeleteAllFeaturesFromSubDomain(*document, subdomain);
}

KVCacheStatus KVCache::freeFeatures(KVCFeatures* features) { return kvcFreeFeatures(features); }
