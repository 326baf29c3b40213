// KVCacheSubDomain: the change record of one subdomain node.  Owns its key
// records; points at (never owns, once attached) its node element.  A record
// in KVC_OpCode_New holds an unattached element that its discarder destroys.
// One thread at a time, like the document that holds it.
#ifndef KVCACHE_DOCUMENT_KVCACHESUBDOMAIN_H
#define KVCACHE_DOCUMENT_KVCACHESUBDOMAIN_H

#include <tinyxml.h>

#include <functional>
#include <map>
#include <string>

#include "KVCacheStatus.h"
#include "document/KVCacheChildIndex.h"
#include "document/KVCacheOpCode.h"

class KVCacheSubDomainChild;

class KVCacheSubDomain {
 public:
  explicit KVCacheSubDomain(TiXmlElement* nodeElement, KVC_OpCode opCode = KVC_OpCode_Committed);
  // Destroys the key records of both maps, never an element.
  virtual ~KVCacheSubDomain();
  KVCacheSubDomain(const KVCacheSubDomain&) = delete;
  KVCacheSubDomain& operator=(const KVCacheSubDomain&) = delete;

  // The record filed under key, or null.
  KVCacheSubDomainChild* getChild(const char* key);
  // Destroys the record filed under key, if any (and not record itself), and
  // files record instead: KVC_STATUS_OK.  KVC_STATUS_NULL_ARGUMENT for a null
  // key or record; KVC_STATUS_OUT_OF_MEMORY when memory runs out, with nothing
  // changed and record still the caller's.
  KVCacheStatus addChild(const char* key, KVCacheSubDomainChild* record);
  // Lists key in deletedKeys and destroys its record: true.  False only when
  // memory runs out (or key is null); nothing is changed then.
  bool deleteChildKey(const char* key);
  // Destroys every key record, empties both maps, marks the record Removed.
  bool deleteAllKeys();
  // Applies this record's deletions and key changes to the target node of a
  // merge (the commit's fresh document); this record is not changed.
  KVCacheStatus applyChangesIntoXMLElement(TiXmlElement* targetNode);
  KVCacheStatus setCommitted();

  // Ordered byte-wise by key id; std::less<> lets lookups by const char*
  // run without allocating.
  std::map<std::string, KVCacheSubDomainChild*, std::less<>> children;
  std::map<std::string, KVCacheSubDomainChild*, std::less<>> deletedKeys;  // values always null
  KVC_OpCode opCode;
  TiXmlElement* nodeElement;
  // The key elements of nodeElement by id; every change to nodeElement's
  // children goes through the document, which keeps it current.
  KVCacheChildIndex keyIndex;
};

#endif  // KVCACHE_DOCUMENT_KVCACHESUBDOMAIN_H
