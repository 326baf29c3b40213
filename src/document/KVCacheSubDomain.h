// KVCacheSubDomain: the change entry of one subdomain node.  Owns its key
// entries; points at (never owns, once attached) its node element.  An entry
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
  // Destroys the key entries of both maps, never an element.
  virtual ~KVCacheSubDomain();
  KVCacheSubDomain(const KVCacheSubDomain&) = delete;
  KVCacheSubDomain& operator=(const KVCacheSubDomain&) = delete;

  // The entry filed under key, or null.
  KVCacheSubDomainChild* getChild(const char* key);
  // Destroys the entry filed under key, if any (and not entry itself), and
  // files entry instead: KVC_STATUS_OK.  KVC_STATUS_NULL_ARGUMENT for a null
  // key or entry; KVC_STATUS_OUT_OF_MEMORY when memory runs out, with nothing
  // changed and entry still the caller's.
  KVCacheStatus addChild(const char* key, KVCacheSubDomainChild* entry);
  // Lists key in deletedKeys and destroys its entry: true.  False only when
  // memory runs out (or key is null); nothing is changed then.
  bool deleteChildKey(const char* key);
  // Destroys every key entry, empties both maps, marks the entry Removed.
  bool deleteAllKeys();
  // Applies this entry's deletions and key changes to the target node of a
  // merge (the commit's fresh document); this entry is not changed.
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
