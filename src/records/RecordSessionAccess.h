// The session side of the typed-record reads: finding the document a record
// lives in.  (Writes go through kvcWriteSessionDocument.)
//
// Called from KVCache's record methods on the caller's thread.  The document
// handed out stays owned by the session's document cache.
#ifndef KVCACHE_RECORDS_RECORDSESSIONACCESS_H
#define KVCACHE_RECORDS_RECORDSESSIONACCESS_H

#include "document/KVCacheDocument.h"
#include "records/RecordKeyAccess.h"
#include "session/KVCache.h"

// The cached or stored document of documentSubdomain for reading.  Returns 0
// with *outDocument set; the lookup's status (0x301 when nothing is stored);
// 1, logging noDocument with logSubdomain, when the lookup gave no document;
// 0x207 when the session deleted that subdomain.
KVCacheStatus kvcFindRecordDocument(KVCache& session, const char* documentSubdomain,
                                    const KVCRecordLogLine& noDocument, const char* logSubdomain,
                                    KVCacheDocument** outDocument);

#endif  // KVCACHE_RECORDS_RECORDSESSIONACCESS_H
