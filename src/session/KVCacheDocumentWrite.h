// The pattern of every session operation that writes into a document: the
// cached or stored document of a subdomain is changed in place, and a
// subdomain that the store does not hold gets a new document, which enters
// the session's document cache only when the write succeeded -- a failed
// write to a new subdomain leaves no trace.
//
// For KVCache's own methods (plain values, typed records); they pass the
// session's document cache.  Documents in the cache stay owned by it; a
// document created here is owned here until it is cached.
#ifndef KVCACHE_SESSION_KVCACHEDOCUMENTWRITE_H
#define KVCACHE_SESSION_KVCACHEDOCUMENTWRITE_H

#include <map>
#include <memory>
#include <new>
#include <string>

#include "document/KVCacheDocument.h"
#include "session/KVCache.h"

using KVCDocumentCache = std::map<std::string, KVCacheDocument*>;

// How a write treats its document.
struct KVCacheDocumentWrite {
  const char* documentSubdomain;  // the subdomain whose document is written
  KVCLogLevel noDocumentLevel;    // logged when the lookup gives no document,
  const char* noDocumentFormat;   // with %s = the caller's subdomain
  bool markDocumentChanged;       // move the document to Added / Updated afterwards
};

// Runs write(document) on the document of how.documentSubdomain, or on a new
// one when the store has none.  Returns write's status, or the status of the
// lookup or the creation; 1 when the lookup gave no document; 7 when memory
// runs out.
template <typename Write>
KVCacheStatus kvcWriteSessionDocument(KVCache& session, KVCDocumentCache& documents,
                                      const KVCacheDocumentWrite& how, const char* logSubdomain,
                                      Write&& write) {
  std::unique_ptr<KVCacheDocument> created;
  try {
    KVCacheDocument* document = nullptr;
    KVCacheStatus status = session.getCachedKVCDocument(how.documentSubdomain, &document);
    if (status == KVC_STATUS_NO_STORE_FILE) {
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

#endif  // KVCACHE_SESSION_KVCACHEDOCUMENTWRITE_H
