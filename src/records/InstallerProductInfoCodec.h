// XML codec of the installer product info record
// (asnInst_InstallerProductInfo).
//
// The record is a key element with thirteen children in the structure's
// field order (RecordSize is never stored).  Plain numbers are one text child
// with an unsigned decimal; each flag set holds the children Control,
// FlagsLow and FlagsHigh; Expiration holds ExpirationType and
// ExpirationValue.  FlagsLow is flag bytes 0 to 3 read little-endian,
// FlagsHigh bytes 4 to 7.
//
// No value is checked on writing.  On reading, 16-bit fields take the low 16
// bits of the stored number; a number that cannot be read fails the whole
// read with KVC_STATUS_INVALID_STORED_VALUE.
#ifndef KVCACHE_RECORDS_INSTALLERPRODUCTINFOCODEC_H
#define KVCACHE_RECORDS_INSTALLERPRODUCTINFOCODEC_H

#include <tinyxml.h>

#include <cstdint>

#include "KVCacheRecords.h"
#include "KVCacheStatus.h"

// A 64-bit flag set with its 16-bit control word, as stored.
class kvcBitmap64cType {
 public:
  // Reads Control, FlagsLow and FlagsHigh from the children of element
  // (children without text, and other names, are skipped).  Returns
  // KVC_STATUS_OK; KVC_STATUS_MISSING_OBJECT for an unreadable Control,
  // KVC_STATUS_UNUSABLE_CONTENT for an unreadable FlagsLow or FlagsHigh (the
  // walk stops there).  On success FlagBytes follows from FlagsLow and FlagsHigh.
  KVCacheStatus ImportFromXmlElement(const TiXmlElement* element);
  // Appends the children Control, FlagsLow and FlagsHigh to element.
  // Returns KVC_STATUS_OK; KVC_STATUS_OUT_OF_MEMORY when an element or text
  // cannot be allocated.
  KVCacheStatus ExportToXmlElement(TiXmlElement* element) const;
  KVCacheStatus ImportFromASNStruct(const asnInst_Bitmap64c& bitmap);
  KVCacheStatus ExportToASNStruct(asnInst_Bitmap64c& bitmap) const;

  uint32_t Control = 0;
  uint32_t FlagsLow = 0;
  uint32_t FlagsHigh = 0;
  uint8_t FlagBytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// The expiration pair, as stored.
class kvcASNExpirationType {
 public:
  // Returns KVC_STATUS_OK; KVC_STATUS_INVALID_ARGUMENT for an unreadable
  // ExpirationType, KVC_STATUS_NULL_ARGUMENT for an unreadable ExpirationValue
  // (the walk stops there).
  KVCacheStatus ImportFromXmlElement(const TiXmlElement* element);
  // Appends ExpirationType and ExpirationValue.  Returns KVC_STATUS_OK;
  // KVC_STATUS_OUT_OF_MEMORY when an element or text cannot be allocated.
  KVCacheStatus ExportToXmlElement(TiXmlElement* element) const;

  uint32_t ExpirationType = 0;
  uint32_t ExpirationValue = 0;
};

// Replaces the children of keyElement with the record's elements.  The
// record is only read.  Returns KVC_STATUS_OK; KVC_STATUS_NULL_ARGUMENT for a
// null key element or record; KVC_STATUS_OUT_OF_MEMORY when memory runs out,
// leaving the key element without children.
KVCacheStatus setInstallerProductInfoToXML(TiXmlElement* keyElement,
                                           asnInst_InstallerProductInfo* info);
// Fills out from the children of keyElement; RecordSize becomes 92.
// Returns KVC_STATUS_OK; KVC_STATUS_NULL_ARGUMENT for a null key element or
// out; KVC_STATUS_INVALID_STORED_VALUE when a stored value cannot be read
// (fields read before it keep their values, RecordSize 0).
KVCacheStatus getInstallerProductInfoFromXML(TiXmlElement* keyElement,
                                             asnInst_InstallerProductInfo* out);

#endif  // KVCACHE_RECORDS_INSTALLERPRODUCTINFOCODEC_H
