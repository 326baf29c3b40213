// Builders for the child elements of typed records.
//
// An element list holds elements that are not yet linked to a parent; the
// holder of the list owns them.  On failure the holder destroys every element
// in the list (destroyElementList); on success it links them to their parent
// with addElementListToParentElement, which hands ownership to the parent.
//
// The builders log through kvcLog and never throw: an allocation
// that fails is reported as KVC_STATUS_OUT_OF_MEMORY.
#ifndef KVCACHE_RECORDS_XMLELEMENTBUILDER_H
#define KVCACHE_RECORDS_XMLELEMENTBUILDER_H

#include <tinyxml.h>

#include <cstdint>
#include <vector>

#include "KVCacheStatus.h"

using KVCElementList = std::vector<TiXmlElement*>;

// Appends to list a new element called name with one text child holding
// value, and the attribute id when id is not null.
// Returns KVC_STATUS_OK; KVC_STATUS_MISSING_OBJECT when name (or value) is
// null; KVC_STATUS_OUT_OF_MEMORY when memory runs out (the list is then as it
// was).
KVCacheStatus addChildElementWithNodeAndStringValue(KVCElementList& list, const char* name,
                                                    const char* id, const char* value);
// The same with value printed as a signed decimal ("%d").
KVCacheStatus addChildElementWithNodeAndIntValue(KVCElementList& list, const char* name,
                                                 const char* id, int32_t value);
// The same with value printed as an unsigned decimal.
KVCacheStatus addChildElementWithNodeAndUnsignedIntValue(KVCElementList& list, const char* name,
                                                         const char* id, uint32_t value);
// Links every element of list, in list order, as the last child of parent
// (which then owns them) and empties the list.  A null parent leaves the
// list untouched.
void addElementListToParentElement(TiXmlElement* parent, KVCElementList& list);
// Destroys every element of list and empties it.
void destroyElementList(KVCElementList& list);

// Allocation that reports failure as null instead of throwing.
TiXmlElement* kvcNewElement(const char* name);
TiXmlText* kvcNewText(const char* value);

#endif  // KVCACHE_RECORDS_XMLELEMENTBUILDER_H
