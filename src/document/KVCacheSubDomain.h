// KVCacheSubDomain: the change record of one subdomain node.  Owns its key
// records; points at (never owns, once attached) its node element.
#ifndef KVCACHE_DOCUMENT_KVCACHESUBDOMAIN_H
#define KVCACHE_DOCUMENT_KVCACHESUBDOMAIN_H

#include <map>
#include <string>

#include <tinyxml.h>

#include "KVCacheStatus.h"
#include "document/KVCacheOpCode.h"

class KVCacheSubDomainChild;

class KVCacheSubDomain {
 public:
  explicit KVCacheSubDomain(TiXmlElement* nodeElement, KVC_OpCode opCode = KVC_OpCode_Committed);
  virtual ~KVCacheSubDomain();
  KVCacheSubDomain(const KVCacheSubDomain&) = delete;
  KVCacheSubDomain& operator=(const KVCacheSubDomain&) = delete;

  // The record filed under key, or null.
  KVCacheSubDomainChild* getChild(const char* key);
  // Destroys the record filed under key, if any, and files record instead.
  KVCacheStatus addChild(const char* key, KVCacheSubDomainChild* record);
  // Lists key in deletedKeys and destroys its record.  Always true.
  bool deleteChildKey(const char* key);
  // Destroys every key record, empties both maps, marks the record Removed.
  bool deleteAllKeys();
  // Applies this record's deletions and key changes to the target node of a
  // merge (the commit's fresh document).
  KVCacheStatus applyChangesIntoXMLElement(TiXmlElement* targetNode);
  KVCacheStatus setCommitted();

  std::map<std::string, KVCacheSubDomainChild*> children;
  std::map<std::string, KVCacheSubDomainChild*> deletedKeys;  // values always null
  KVC_OpCode opCode;
  TiXmlElement* nodeElement;
};

#endif  // KVCACHE_DOCUMENT_KVCACHESUBDOMAIN_H
