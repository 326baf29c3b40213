// The features of one subdomain, called on the features
// document.  They live under the key "__features__" of the subdomain's node,
// one <feature id="...">status</feature> element per feature.
#include <memory>
#include <new>

#include "document/KVCacheDocument.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheIds.h"
#include "records/FeaturesCodec.h"
#include "records/RecordKeyAccess.h"
#include "records/RecordNumberText.h"
#include "records/TypedRecords.h"
#include "records/XmlElementBuilder.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

namespace {

// Holds the status as text; "-2147483648" with its terminator takes 12 bytes, so the output is not
// cut.
constexpr size_t kNumberBufferSize = 64;

// Shared by kvcSetFeatures and kvcSetFeature through RecordKeyWriter::open. The entries are
// matched to their fields by position, so reordering them changes which text belongs to which
// failure.
const KVCRecordWriteMessages kFeaturesWriteMessages = {
    {KVC_LOG_INFO, "Failed to get Sub Domain Element."},
    {KVC_LOG_INFO, "Failed to get New Sub Domain."},
    {KVC_LOG_INFO, "Failed to create Sub Domain."},
    {KVC_LOG_INFO, "Failed to get Sub Domain child."},
    {KVC_LOG_INFO, "Failed to create Sub Domain Element."},
    {KVC_LOG_INFO, "Failed to create Sub Domain child."},
    {KVC_LOG_INFO, "Got Null subDomain child Element."},
};

// Shared by kvcGetFeatures and kvcGetFeature. Also positional; the second and fourth texts each
// carry one %s, so a replacement must keep the same placeholder.
const KVCRecordReadMessages kFeaturesReadMessages = {
    {KVC_LOG_INFO, "Failed to get SubDomain Element."},
    {KVC_LOG_INFO, "NO SubDomain with id <%s> found."},
    {KVC_LOG_INFO, "Failed to get Radava child record."},
    {KVC_LOG_INFO, "NO 'features' record found in SubDomain <%s>."},
    {KVC_LOG_INFO, "Got Null subDomain child Element."},
};

// Common end of the bad_alloc handlers below, which turn the exception into a status for the
// caller.
KVCacheStatus outOfMemory() {
  kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
  return KVC_STATUS_OUT_OF_MEMORY;
}

}  // namespace

// Replaces the whole stored list instead of merging: with a=1 and b=2 stored, passing only b=3
// leaves only b=3. An empty list is accepted and leaves the key element without children. All
// argument checks come before the document is opened for writing, so a rejected list changes
// nothing.
KVCacheStatus kvcSetFeatures(KVCacheDocument& document, const char* subdomain,
                             const KVCFeatures* features) {
  if (subdomain == nullptr || features == nullptr || features->featureList == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain)) {
    kvcLog(KVC_LOG_INFO, "Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  // The list pointer is known to be non-null by now, so a failure here means an entry with a null
  // or empty featureID.
  KVCacheStatus status = isValidFeatureList(features);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Invalid features list.");
    return status;
  }
  try {
    // The order matters: keyElement() is used only after open has succeeded, and finish comes
    // last, its status being the result of the call.
    RecordKeyWriter writer(document, subdomain, kKVCFeaturesKey);
    status = writer.open(kFeaturesWriteMessages);
    if (status != KVC_STATUS_OK) return status;
    status = setFeaturesDataToXML(writer.keyElement(), features);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "Failed to radava child xml Elements.");
      return status;
    }
    return writer.finish();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

// On success outFeatures owns a new list, to be released with kvcFreeFeatures. A list it already
// holds is overwritten, not released, so free that one first. On failure outFeatures keeps its old
// value. One feature element without an id is enough to fail the whole read.
KVCacheStatus kvcGetFeatures(KVCacheDocument& document, const char* subdomain,
                             KVCFeatures* outFeatures) {
  if (subdomain == nullptr || outFeatures == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain)) {
    kvcLog(KVC_LOG_INFO, "Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  try {
    TiXmlElement* keyElement = nullptr;
    KVCacheStatus status = findRecordKeyElement(document, subdomain, kKVCFeaturesKey,
                                                kFeaturesReadMessages, &keyElement);
    if (status != KVC_STATUS_OK) return status;
    status = kvcGetFeaturesFromFeaturesXMLNode(keyElement, outFeatures);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "Failed to get radava data from xml Elements.");
      return status;
    }
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

// Looks up a single element without building a list, so a malformed sibling that would fail
// kvcGetFeatures does not matter here. outStatus is written only on success.
KVCacheStatus kvcGetFeature(KVCacheDocument& document, const char* subdomain, const char* featureID,
                            int32_t* outStatus) {
  if (subdomain == nullptr || featureID == nullptr || outStatus == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain) || ovu_isEmpty(featureID)) {
    kvcLog(KVC_LOG_INFO, "Invalid argument inSubdomainID or inFeatureID is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  try {
    TiXmlElement* keyElement = nullptr;
    KVCacheStatus status = findRecordKeyElement(document, subdomain, kKVCFeaturesKey,
                                                kFeaturesReadMessages, &keyElement);
    if (status != KVC_STATUS_OK) return status;
    TiXmlElement* feature = getChildElementWithID(keyElement, featureID);
    if (feature == nullptr) {
      kvcLog(KVC_LOG_INFO, "NO Feature with id <%s> found in subdomain <%s>.", featureID,
             subdomain);
      return KVC_STATUS_NOT_FOUND;
    }
    // TinyXML returns null when the element has no child or its first child is not text, which is
    // reported differently from a missing feature.
    const char* text = feature->GetText();
    if (text == nullptr) {
      kvcLog(KVC_LOG_INFO, "Got null value for the feature data.");
      return KVC_STATUS_INVALID_STORED_VALUE;
    }
    *outStatus = kvcReadIntLikeAtoi(text);
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

// Updates or adds one feature and leaves the others alone: with a=1 and b=2 stored, setting b to 5
// changes b in place, while setting c to 7 appends c after b.
KVCacheStatus kvcSetFeature(KVCacheDocument& document, const char* subdomain, const char* featureID,
                            int32_t status) {
  if (subdomain == nullptr || featureID == nullptr) {
    kvcLog(KVC_LOG_INFO, "Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain) || ovu_isEmpty(featureID)) {
    kvcLog(KVC_LOG_INFO, "Invalid argument SubdomainID or FeatureID is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  try {
    RecordKeyWriter writer(document, subdomain, kKVCFeaturesKey);
    KVCacheStatus result = writer.open(kFeaturesWriteMessages);
    if (result != KVC_STATUS_OK) return result;
    TiXmlElement* keyElement = writer.keyElement();

    // A feature element made here belongs to this call until it is linked.
    std::unique_ptr<TiXmlElement> created;
    TiXmlElement* feature = getChildElementWithID(keyElement, featureID);
    if (feature == nullptr) {
      TiXmlElement* element = nullptr;
      // Whatever status the document gives, a failure to make the element is reported as out of
      // memory.
      if (document.newElementWithNameAndID("feature", featureID, &element) != KVC_STATUS_OK ||
          element == nullptr) {
        kvcLog(KVC_LOG_INFO, "No enough memory.");
        return KVC_STATUS_OUT_OF_MEMORY;
      }
      // From here feature is the working pointer for both cases, while created only records
      // ownership; an early return deletes a new element but never one already in the document.
      created.reset(element);
      feature = element;
    }

    char buffer[kNumberBufferSize];
    ovu_snprintf(buffer, sizeof buffer, "%d", static_cast<int>(status));
    // A leading text node is overwritten in place, so an update from 1 to -3 does not leave "1"
    // beside "-3". Without such a node a new one is appended.
    TiXmlNode* first = feature->FirstChild();
    if (first != nullptr && first->ToText() != nullptr) {
      first->SetValue(buffer);
    } else {
      TiXmlText* text = kvcNewText(buffer);
      if (text == nullptr) {
        kvcLog(KVC_LOG_INFO, "Failed to create TiXmlText.");
        return KVC_STATUS_OUT_OF_MEMORY;
      }
      // LinkEndChild takes over the text node, so it must not be deleted here.
      feature->LinkEndChild(text);
    }
    // Linked last, so a failed text allocation cannot leave a feature without a status under the
    // key. release() gives up ownership because the key element now deletes the node.
    if (created) keyElement->LinkEndChild(created.release());
    return writer.finish();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

// Names no features key: the request is for the whole subdomain. The argument is passed on
// unchecked, and the document's status is returned as it is.
KVCacheStatus kvcDeleteAllFeaturesFromSubDomain(KVCacheDocument& document, const char* subdomain) {
  return document.deleteSubDomain(subdomain);
}
