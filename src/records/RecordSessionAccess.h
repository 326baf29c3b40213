// The session side of every typed-record operation: finding the document a
// record lives in, and writing a record so that a document created for the
// write enters the session's document cache only when the write succeeded.
//
// Called from KVCache's record methods on the caller's thread; they pass the
// session's document cache explicitly.  Documents in the cache stay owned by
// the cache; a document created here is owned here until it is cached.
#ifndef KVCACHE_RECORDS_RECORDSESSIONACCESS_H
#define KVCACHE_RECORDS_RECORDSESSIONACCESS_H

#include <map>
#include <memory>
#include <new>
#include <string>

#include "document/KVCacheDocument.h"
#include "records/RecordKeyAccess.h"
#include "session/KVCache.h"

using KVCDocumentCache = std::map<std::string, KVCacheDocument*>;

// The cached or stored document of documentSubdomain for reading.  Returns 0
// with *outDocument set; the lookup's status (0x301 when nothing is stored);
// 1, logging noDocument with logSubdomain, when the lookup gave no document;
// 0x207 when the session deleted that subdomain.
KVCacheStatus kvcFindRecordDocument(KVCache& session, const char* documentSubdomain,
                                    const KVCRecordLogLine& noDocument, const char* logSubdomain,
                                    KVCacheDocument** outDocument);

// How a record write treats its document.
struct KVCRecordDocumentWrite {
  const char* documentSubdomain;  // the subdomain whose document holds the record
  KVCRecordLogLine noDocument;    // %s = logSubdomain, where a format uses it
  bool markDocumentChanged;       // move the document to Added / Updated afterwards
};

// Runs write(document) on the cached or stored document of
// how.documentSubdomain, or on a new one when the store has none.  A new
// document enters documents only when write returned 0; otherwise it is
// destroyed.  Returns write's status, or the status of the lookup or the
// creation.
template <typename Write>
KVCacheStatus kvcWriteRecordDocument(KVCache& session, KVCDocumentCache& documents,
                                     const KVCRecordDocumentWrite& how, const char* logSubdomain,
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
      KVCache::LogMsg(how.noDocument.level, how.noDocument.format, logSubdomain);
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

#endif  // KVCACHE_RECORDS_RECORDSESSIONACCESS_H
