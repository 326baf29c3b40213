// Lookups of child elements by their "id" attribute.  They walk the children
// of the parent in document order, pass over elements without an id, and
// stop at the first whose id equals the given one (byte-wise).  Element
// names are never compared.
#ifndef KVCACHE_DOCUMENT_KVCACHEELEMENTLOOKUP_H
#define KVCACHE_DOCUMENT_KVCACHEELEMENTLOOKUP_H

#include <tinyxml.h>

// name is accepted for the callers' documentation and not compared.
TiXmlElement* getChildElement(TiXmlElement* parent, const char* name, const char* id);
TiXmlElement* getChildElementWithID(TiXmlElement* parent, const char* id);
// Removes and destroys the first matching child; false when there is none.
bool deleteChildElement(TiXmlElement* parent, const char* id);

// Switches TinyXML's white-space condensing off, once per process and free
// of races; every parse in the library calls it first.
void kvcEnsureXmlSettings();

#endif  // KVCACHE_DOCUMENT_KVCACHEELEMENTLOOKUP_H
