/*
 * Checks feature lists and turns them into XML child elements. A write first converts every entry
 * into a local element list; the key element is cleared and refilled only after the last
 * conversion has succeeded.
 */
#include "records/FeaturesCodec.h"

#include "records/XmlElementBuilder.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

namespace {
// A signed 32-bit decimal needs at most 12 bytes: "-2147483648" plus the terminator.
constexpr size_t kNumberBufferSize = 64;
}  // namespace

KVCacheStatus isValidFeatureList(const KVCFeatures* features) {
  if (features == nullptr || features->featureList == nullptr) return KVC_STATUS_INVALID_ARGUMENT;
  for (KVCFeatureRecord* const* entry = features->featureList; *entry != nullptr; ++entry) {
    const char* id = (*entry)->featureID;
    if (id == nullptr || id[0] == '\0') return KVC_STATUS_INVALID_ARGUMENT;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus setFeaturesDataToXML(TiXmlElement* keyElement, const KVCFeatures* features) {
  if (keyElement == nullptr) {
    kvcLog(KVC_LOG_INFO, "Got Null subDomain child Element.");
    return KVC_STATUS_MISSING_OBJECT;
  }
  if (features == nullptr || features->featureList == nullptr) {
    kvcLog(KVC_LOG_INFO, "Got Null subDomain child Element.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  KVCElementList elements;
  for (KVCFeatureRecord* const* entry = features->featureList; *entry != nullptr; ++entry) {
    char buffer[kNumberBufferSize];
    ovu_snprintf(buffer, sizeof buffer, "%d", static_cast<int>((*entry)->status));
    KVCacheStatus status =
        addChildElementWithNodeAndStringValue(elements, "feature", (*entry)->featureID, buffer);
    if (status != KVC_STATUS_OK) {
      // These elements have no parent yet, so an early return has to release them itself.
      destroyElementList(elements);
      return status;
    }
  }
  // The old children are deleted only here, after the last step that can return an error.
  keyElement->Clear();
  addElementListToParentElement(keyElement, elements);
  return KVC_STATUS_OK;
}
