// XML codec of a feature list (KVCFeatures) and its validity rule.
//
// A list is stored as the children of the "__features__" key element: one
// <feature id="featureID">status</feature> per entry, in list order, the
// status as a signed decimal.
#ifndef KVCACHE_RECORDS_FEATURESCODEC_H
#define KVCACHE_RECORDS_FEATURESCODEC_H

#include <tinyxml.h>

#include "KVCacheRecords.h"
#include "KVCacheStatus.h"

// 0 when the list exists and every entry up to the null pointer has a
// non-empty featureID (an empty list is valid; duplicates are allowed);
// 4 otherwise, also for a null features or featureList.  Logs nothing.
KVCacheStatus isValidFeatureList(const KVCFeatures* features);

// Replaces the children of keyElement with one feature element per entry.
// All elements are built before the key element is touched, so on failure it
// is as it was.  Returns KVC_STATUS_OK; KVC_STATUS_MISSING_OBJECT for a null
// key element; KVC_STATUS_NULL_ARGUMENT for a null features or featureList;
// KVC_STATUS_MISSING_OBJECT or KVC_STATUS_OUT_OF_MEMORY when an element
// cannot be built.
KVCacheStatus setFeaturesDataToXML(TiXmlElement* keyElement, const KVCFeatures* features);

#endif  // KVCACHE_RECORDS_FEATURESCODEC_H
