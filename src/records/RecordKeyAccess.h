// The lookups shared by every typed record of a document: finding the key
// element of a record for reading, and finding or creating the subdomain node
// and the record's key for writing.  Each record passes the messages of its
// steps, so every record keeps its own log texts.
//
// RecordKeyWriter owns what it creates until the write is finished: change
// entries it made that are still in KVC_OpCode_New when it is destroyed (the
// write failed, or threw) are destroyed together with their unattached elements,
// so a failed write leaves the document as it was.  finish() attaches the new
// elements and moves the op codes (updateOpcodesWhileSetting); from then on
// the document owns everything.
#ifndef KVCACHE_RECORDS_RECORDKEYACCESS_H
#define KVCACHE_RECORDS_RECORDKEYACCESS_H

#include <tinyxml.h>

#include "KVCacheStatus.h"

class KVCacheDocument;
class KVCacheSubDomain;
class KVCacheSubDomainChild;

// One log line of a step.  A format may use one conversion: %d for the
// status of a failed lookup, or %s for the subdomain where a record is
// missing (as each field's comment says).
struct KVCRecordLogLine {
  KVCLogLevel level;
  const char* format;
};

struct KVCRecordReadMessages {
  KVCRecordLogLine nodeLookupFailed;  // %d
  KVCRecordLogLine noNode;            // %s
  KVCRecordLogLine keyLookupFailed;   // %d
  KVCRecordLogLine noKey;             // %s
  KVCRecordLogLine noKeyElement;
};

struct KVCRecordWriteMessages {
  KVCRecordLogLine nodeLookupFailed;  // %d
  KVCRecordLogLine nodeCreateFailed;
  KVCRecordLogLine nodeMissing;
  KVCRecordLogLine keyLookupFailed;  // %d
  KVCRecordLogLine keyCreateFailed;
  KVCRecordLogLine keyMissing;
  KVCRecordLogLine noKeyElement;
};

// The key element of record key in subdomain, read-only use.  Returns
// KVC_STATUS_OK with *outKeyElement set; the lookup's status;
// KVC_STATUS_NOT_FOUND when the node or the key is missing or removed;
// KVC_STATUS_MISSING_OBJECT when the key record has no element.
KVCacheStatus findRecordKeyElement(KVCacheDocument& document, const char* subdomain,
                                   const char* key, const KVCRecordReadMessages& messages,
                                   TiXmlElement** outKeyElement);

class RecordKeyWriter {
 public:
  RecordKeyWriter(KVCacheDocument& document, const char* subdomain, const char* key);
  ~RecordKeyWriter();
  RecordKeyWriter(const RecordKeyWriter&) = delete;
  RecordKeyWriter& operator=(const RecordKeyWriter&) = delete;

  // Finds or creates the node's and the key's change entries.  Returns
  // KVC_STATUS_OK (keyElement() is then not null); the status of a failed
  // lookup or creation; KVC_STATUS_MISSING_OBJECT when an entry or the key
  // element is missing.
  KVCacheStatus open(const KVCRecordWriteMessages& messages);
  TiXmlElement* keyElement() const;
  // Call once the record's content is in keyElement().  Returns
  // KVC_STATUS_OK, or the status of updateOpcodesWhileSetting when it could
  // not file the entries (nothing was attached then, and the new entries are
  // discarded).
  KVCacheStatus finish();

 private:
  void logLine(const KVCRecordLogLine& line, KVCacheStatus status) const;

  KVCacheDocument& m_document;
  const char* m_subdomain;
  const char* m_key;
  KVCacheSubDomain* m_node = nullptr;
  KVCacheSubDomainChild* m_keyRecord = nullptr;
  bool m_createdNode = false;
  bool m_createdKey = false;
};

#endif  // KVCACHE_RECORDS_RECORDKEYACCESS_H
