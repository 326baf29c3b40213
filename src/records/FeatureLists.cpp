// Reading feature lists out of the features document, and releasing them.
//
// A list handed out is a malloc'ed, null-terminated array of malloc'ed
// records, each with a malloc'ed featureID; kvcFreeFeatures releases all of it.
// A read either hands out the whole list or nothing: on the first feature
// element that cannot be read everything read so far is released.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "records/RecordNumberText.h"
#include "records/TypedRecords.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

namespace {

constexpr const char kFeatureElementName[] = "feature";

void destroyRecord(KVCFeatureRecord* record) {
  if (record == nullptr) return;
  std::free(record->featureID);
  std::free(record);
}

void destroyRecords(std::vector<KVCFeatureRecord*>& records) {
  for (KVCFeatureRecord* record : records) destroyRecord(record);
  records.clear();
}

bool isFeatureElement(const TiXmlElement* element) {
  return std::strcmp(element->Value(), kFeatureElementName) == 0;
}

// Reads every feature element of keyElement into records.  Returns
// KVC_STATUS_OK, or KVC_STATUS_OUT_OF_MEMORY at the first element that cannot
// be read (records keeps what was read).
KVCacheStatus collectFeatures(TiXmlElement* keyElement, std::vector<KVCFeatureRecord*>& records) {
  for (TiXmlElement* child = keyElement->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (!isFeatureElement(child)) continue;
    KVCFeatureRecord* record = kvcGetFeatureFromFeatureElm(child);
    if (record == nullptr) return KVC_STATUS_OUT_OF_MEMORY;
    try {
      records.push_back(record);
    } catch (const std::bad_alloc&) {
      destroyRecord(record);
      return KVC_STATUS_OUT_OF_MEMORY;
    }
  }
  return KVC_STATUS_OK;
}

// Hands records out as the list of out; on failure releases them.
KVCacheStatus publishFeatures(KVCacheStatus status, std::vector<KVCFeatureRecord*>& records,
                              KVCFeatures* out) {
  if (status == KVC_STATUS_OK) {
    auto list =
        static_cast<KVCFeatureRecord**>(std::calloc(records.size() + 1, sizeof(KVCFeatureRecord*)));
    if (list != nullptr) {
      for (size_t i = 0; i < records.size(); ++i) list[i] = records[i];
      records.clear();
      out->featureList = list;
      return KVC_STATUS_OK;
    }
    status = KVC_STATUS_OUT_OF_MEMORY;
  }
  destroyRecords(records);
  return status;
}

}  // namespace

KVCFeatureRecord* kvcGetFeatureFromFeatureElm(TiXmlElement* featureElement) {
  if (featureElement == nullptr) return nullptr;
  auto record = static_cast<KVCFeatureRecord*>(std::calloc(1, sizeof(KVCFeatureRecord)));
  if (record == nullptr) return nullptr;
  int32_t status = 0;
  const char* id = featureElement->Attribute("id");
  if (!kvcScanInt(featureElement->GetText(), &status) || id == nullptr) {
    destroyRecord(record);
    return nullptr;
  }
  record->featureID = ovu_strdup(id);
  if (record->featureID == nullptr) {
    destroyRecord(record);
    return nullptr;
  }
  record->status = status;
  return record;
}

KVCacheStatus kvcGetFeaturesFromFeaturesXMLNode(TiXmlElement* keyElement,
                                                KVCFeatures* outFeatures) {
  if (keyElement == nullptr) {
    kvcLog(KVC_LOG_INFO, "Got Null element getFeaturesDataFromXML child Element.");
    return KVC_STATUS_MISSING_OBJECT;
  }
  if (outFeatures == nullptr) {
    kvcLog(KVC_LOG_INFO, "Got Null outFeatures getFeaturesDataFromXML.");
    return KVC_STATUS_MISSING_OBJECT;
  }
  std::vector<KVCFeatureRecord*> records;
  KVCacheStatus status = collectFeatures(keyElement, records);
  return publishFeatures(status, records, outFeatures);
}

KVCacheStatus kvcGetAllFeatures(KVCacheDocument& document, KVCFeatures* outFeatures) {
  if (outFeatures == nullptr) {
    kvcLog(KVC_LOG_INFO, "Got Null outFeatures getFeaturesDataFromXML.");
    return KVC_STATUS_MISSING_OBJECT;
  }
  if (document.rootElement == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid document rootElement is null.");
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  std::vector<KVCFeatureRecord*> records;
  KVCacheStatus status = KVC_STATUS_OK;
  for (TiXmlElement* node = document.rootElement->FirstChildElement();
       node != nullptr && status == KVC_STATUS_OK; node = node->NextSiblingElement()) {
    for (TiXmlElement* key = node->FirstChildElement(); key != nullptr && status == KVC_STATUS_OK;
         key = key->NextSiblingElement()) {
      const char* id = key->Attribute("id");
      if (id != nullptr && std::strcmp(id, kKVCFeaturesKey) == 0)
        status = collectFeatures(key, records);
    }
  }
  return publishFeatures(status, records, outFeatures);
}

KVCacheStatus kvcFreeFeatures(KVCFeatures* features) {
  if (features == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument Null features passed.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (features->featureList == nullptr) return KVC_STATUS_OK;
  for (KVCFeatureRecord** entry = features->featureList; *entry != nullptr; ++entry) {
    destroyRecord(*entry);
    *entry = nullptr;
  }
  std::free(features->featureList);
  features->featureList = nullptr;
  return KVC_STATUS_OK;
}
