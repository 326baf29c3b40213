/*
 * Turns the session's lookup into an answer for readers: the caller's pointer is written only
 * after every check has passed, so on a failure it keeps its old value.
 */
#include "session/KVCacheDocumentAccess.h"

KVCacheStatus kvcFindSessionDocument(KVCache& session, const char* documentSubdomain,
                                     KVCLogLevel noDocumentLevel, const char* noDocumentFormat,
                                     const char* logSubdomain, KVCacheDocument** outDocument) {
  KVCacheDocument* document = nullptr;
  KVCacheStatus status = session.getCachedKVCDocument(documentSubdomain, &document);
  if (status != KVC_STATUS_OK) return status;
  if (document == nullptr) {
    KVCache::LogMsg(noDocumentLevel, noDocumentFormat, logSubdomain);
    return KVC_STATUS_MISSING_OBJECT;
  }
  // A deleted subdomain keeps its document in the cache, so the lookup itself still succeeds for
  // it.
  if (document->getOpCode() == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;
  *outDocument = document;
  return KVC_STATUS_OK;
}
