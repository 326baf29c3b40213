#include "document/KVCacheSubDomainChild.h"

KVCacheSubDomainChild::KVCacheSubDomainChild(TiXmlElement* keyElement, KVC_OpCode opCode)
    : opCode(opCode), keyElement(keyElement) {}

// The element is never released here: an attached one belongs to the tree,
// and whoever discards a record still in KVC_OpCode_New releases its element.
KVCacheSubDomainChild::~KVCacheSubDomainChild() {
  opCode = KVC_OpCode_Committed;
  keyElement = nullptr;
}
