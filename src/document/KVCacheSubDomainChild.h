// KVCacheSubDomainChild: the change entry of one key.  Points at the key
// element; never owns an element that is attached to the tree.  An entry in
// KVC_OpCode_New holds an unattached element that its discarder destroys.
#ifndef KVCACHE_DOCUMENT_KVCACHESUBDOMAINCHILD_H
#define KVCACHE_DOCUMENT_KVCACHESUBDOMAINCHILD_H

#include <tinyxml.h>

#include "document/KVCacheOpCode.h"

class KVCacheSubDomainChild {
 public:
  explicit KVCacheSubDomainChild(TiXmlElement* keyElement,
                                 KVC_OpCode opCode = KVC_OpCode_Committed);
  virtual ~KVCacheSubDomainChild();

  KVC_OpCode opCode;
  TiXmlElement* keyElement;
};

#endif  // KVCACHE_DOCUMENT_KVCACHESUBDOMAINCHILD_H
