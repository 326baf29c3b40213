// XML codec of the radava data record (KVCRadavaData).
//
// The record is a key element whose children are thirteen elements, one per
// field, in the structure's field order, each with one text child: the
// numbers as decimals (customerID unsigned), the texts verbatim.
//
// setRadavaDataToXML builds all thirteen elements before it touches the key
// element, so on failure the key element is as it was.  On success the key
// element's earlier children (an earlier record or a plain text value) are
// replaced.  The record is only read.
//
// getRadavaDataFromXML overwrites every field of out (texts already in out
// are not released).  On success the four texts are heap copies that the
// caller releases with kvcFreeRadavaData; on failure nothing is
// left allocated and out is all zero / null.
#ifndef KVCACHE_RECORDS_RADAVADATACODEC_H
#define KVCACHE_RECORDS_RADAVADATACODEC_H

#include <tinyxml.h>

#include "KVCacheRecords.h"
#include "KVCacheStatus.h"

// Returns KVC_STATUS_OK; KVC_STATUS_NULL_ARGUMENT for a null key element or
// record; KVC_STATUS_INVALID_ARGUMENT when serialNumber, displaySerialNumber,
// language or productVersion is null or empty; KVC_STATUS_MISSING_OBJECT or
// KVC_STATUS_OUT_OF_MEMORY when an element cannot be built.
KVCacheStatus setRadavaDataToXML(TiXmlElement* keyElement, const KVCRadavaData* data);
// Returns KVC_STATUS_OK; KVC_STATUS_MISSING_OBJECT for a null key element (or
// null out); KVC_STATUS_UNUSABLE_CONTENT for a child element without text;
// KVC_STATUS_OBJECT_ALLOC_FAILED when a text copy cannot be allocated.
KVCacheStatus getRadavaDataFromXML(TiXmlElement* keyElement, KVCRadavaData* out);

#endif  // KVCACHE_RECORDS_RADAVADATACODEC_H
