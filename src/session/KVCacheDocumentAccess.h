// How KVCache's own methods (plain values, typed records) reach the document
// of a subdomain.  A read uses the cached or stored document.  A write
// changes it in place, and a subdomain that the store does not hold gets a
// new document, which enters the session's document cache only when the
// write succeeded -- a failed write to a new subdomain leaves no trace.
//
// Documents in the cache stay owned by it; a document created here is owned
// here until it is cached.  The caller's thread; no locks.
#ifndef KVCACHE_SESSION_KVCACHEDOCUMENTACCESS_H
#define KVCACHE_SESSION_KVCACHEDOCUMENTACCESS_H

#include <map>
#include <memory>
#include <new>
#include <string>

#include "document/KVCacheDocument.h"
#include "session/KVCacheSession.h"

using KVCDocumentCache = std::map<std::string, KVCacheDocument*, std::less<>>;

// The cached or stored document of documentSubdomain for reading.  Returns
// KVC_STATUS_OK with *outDocument set; the lookup's status
// (KVC_STATUS_NO_STORE_FILE when nothing is stored); KVC_STATUS_MISSING_OBJECT,
// logging noDocumentFormat (%s = logSubdomain) at noDocumentLevel, when the
// lookup gave no document; KVC_STATUS_NOT_FOUND when the session deleted that
// subdomain.
KVCacheStatus kvcFindSessionDocument(KVCache& session, const char* documentSubdomain,
                                     KVCLogLevel noDocumentLevel, const char* noDocumentFormat,
                                     const char* logSubdomain, KVCacheDocument** outDocument);

// How a write treats its document.
struct KVCacheDocumentWrite {
  const char* documentSubdomain;  // the subdomain whose document is written
  KVCLogLevel noDocumentLevel;    // logged when the lookup gives no document,
  const char* noDocumentFormat;   // with %s = the caller's subdomain
  bool markDocumentChanged;       // move the document to Added / Updated afterwards
};

// Runs write(document) on the document of how.documentSubdomain, or on a new
// one when the store has none.  Returns write's status, or the status of the
// lookup or the creation; KVC_STATUS_MISSING_OBJECT when the lookup gave no
// document; KVC_STATUS_OUT_OF_MEMORY when memory runs out.
template <typename Write>
KVCacheStatus kvcWriteSessionDocument(KVCache& session, KVCDocumentCache& documents,
                                      const KVCacheDocumentWrite& how, const char* logSubdomain,
                                      Write&& write) {
  std::unique_ptr<KVCacheDocument> created;
  try {
    KVCacheDocument* document = nullptr;
    KVCacheStore::ReadResult read;
    KVCacheStatus status = session.getCachedKVCDocument(how.documentSubdomain, &document, &read);
    if (KVCache::writesAsNew(status, read)) {
      document = nullptr;
      status = session.newKVCDocument(how.documentSubdomain, &document);
      created.reset(document);
    }
    if (status != KVC_STATUS_OK) return status;
    if (document == nullptr) {
      KVCache::LogMsg(how.noDocumentLevel, how.noDocumentFormat, logSubdomain);
      return KVC_STATUS_MISSING_OBJECT;
    }
    status = write(*document);
    if (status != KVC_STATUS_OK) return status;  // a created document is destroyed
    if (how.markDocumentChanged) {
      KVC_OpCode code = document->getOpCode();
      document->setOpCode(code == KVC_OpCode_New || code == KVC_OpCode_Added ? KVC_OpCode_Added
                                                                             : KVC_OpCode_Updated);
    }
    if (created) {
      documents[how.documentSubdomain] = document;
      created.release();
    }
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    KVCache::LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

#endif  // KVCACHE_SESSION_KVCACHEDOCUMENTACCESS_H
