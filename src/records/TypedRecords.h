// The typed records of a subdomain, read from and written to a document
// through its public interface: the radava data and the installer product
// info under their keys of the subdomain's node, and the features of a
// subdomain, called on the features document (the document of the reserved
// subdomain "__kvc_features__").
//
// A read hands out malloc'ed copies that the caller releases with the
// record's free function; it never changes the document.  A write stores
// the record in the subdomain's node, creating node and key when missing,
// and moves the document's change entries; a failed write leaves the
// document as it was.  Statuses, never exceptions: KVC_STATUS_NULL_ARGUMENT
// for a null argument, KVC_STATUS_INVALID_ARGUMENT for an empty subdomain,
// KVC_STATUS_NOT_FOUND when a read finds no node or no record,
// KVC_STATUS_OUT_OF_MEMORY when memory runs out, and what the record's codec
// reports.  One thread at a time per document, as the document itself.
#ifndef KVCACHE_RECORDS_TYPEDRECORDS_H
#define KVCACHE_RECORDS_TYPEDRECORDS_H

#include <tinyxml.h>

#include <cstdint>

#include "KVCacheRecords.h"
#include "KVCacheStatus.h"

class KVCacheDocument;

// --- radava data (RadavaRecord.cpp) ----------------------------------------
KVCacheStatus kvcGetRadavaData(KVCacheDocument& document, const char* subdomain,
                               KVCRadavaData* outData);
KVCacheStatus kvcSetRadavaData(KVCacheDocument& document, const char* subdomain,
                               const KVCRadavaData* data);
// Frees the four texts and nulls them; KVC_STATUS_NULL_ARGUMENT for a null
// data.
KVCacheStatus kvcFreeRadavaData(KVCRadavaData* data);

// --- installer product info (InstallerProductInfoRecord.cpp) ---------------
KVCacheStatus kvcSetInstallerProductInfo(KVCacheDocument& document, const char* subdomain,
                                         asnInst_InstallerProductInfo* info);
KVCacheStatus kvcGetInstallerProductInfo(KVCacheDocument& document, const char* subdomain,
                                         asnInst_InstallerProductInfo* outInfo);

// --- features, on the features document (FeaturesRecord.cpp) --------------
KVCacheStatus kvcGetFeatures(KVCacheDocument& document, const char* subdomain,
                             KVCFeatures* outFeatures);
KVCacheStatus kvcSetFeatures(KVCacheDocument& document, const char* subdomain,
                             const KVCFeatures* features);
KVCacheStatus kvcGetFeature(KVCacheDocument& document, const char* subdomain, const char* featureID,
                            int32_t* outStatus);
KVCacheStatus kvcSetFeature(KVCacheDocument& document, const char* subdomain, const char* featureID,
                            int32_t status);
KVCacheStatus kvcDeleteAllFeaturesFromSubDomain(KVCacheDocument& document, const char* subdomain);

// --- feature lists (FeatureLists.cpp) --------------------------------------
// A list handed out is a malloc'ed, null-terminated array of malloc'ed
// records, each with a malloc'ed featureID; kvcFreeFeatures releases all of
// it.  A read either hands out the whole list or nothing.
//
// The features of every subdomain of the features document.
KVCacheStatus kvcGetAllFeatures(KVCacheDocument& document, KVCFeatures* outFeatures);
// The features stored under one features key element.
KVCacheStatus kvcGetFeaturesFromFeaturesXMLNode(TiXmlElement* keyElement, KVCFeatures* outFeatures);
// One feature element as a malloc'ed record; null when it cannot be read or
// memory runs out.
KVCFeatureRecord* kvcGetFeatureFromFeatureElm(TiXmlElement* featureElement);
KVCacheStatus kvcFreeFeatures(KVCFeatures* features);

#endif  // KVCACHE_RECORDS_TYPEDRECORDS_H
