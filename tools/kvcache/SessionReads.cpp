// Reads through an open session that several commands share.
#include "SessionReads.h"

#include "api/KVCacheSessionInterface.h"

namespace kvtool {
namespace {

// Copies a string list and releases it.
KVCacheStatus takeList(KVCacheSessionRef session, KVCacheStatus status, char** list,
                       std::vector<std::string>& out) {
  // Cleared before the status is looked at, so after a failure the caller never sees entries of an
  // earlier read.
  out.clear();
  if (status != KVC_STATUS_OK) return status;
  // A success without a list is turned into a failure, which also keeps the loop below from
  // reading through null.
  if (list == nullptr) return KVC_STATUS_MISSING_OBJECT;
  try {
    for (char** entry = list; *entry != nullptr; ++entry) out.emplace_back(*entry);
  } catch (...) {
    // The copy can run out of memory halfway; the library's list still has to be released, and the
    // exception becomes a status.
    KVCacheFreeKVStringList(session, &list);
    out.clear();
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  KVCacheFreeKVStringList(session, &list);
  return KVC_STATUS_OK;
}

}  // namespace

KVCacheStatus readSubdomains(KVCacheSessionRef session, std::vector<std::string>& subdomains) {
  char** list = nullptr;
  KVCacheStatus status = KVCacheGetAllSubDomains(session, &list);
  // The list is passed on even after a failed call; takeList checks the status before it touches
  // it.
  return takeList(session, status, list, subdomains);
}

KVCacheStatus readKeys(KVCacheSessionRef session, const std::string& subdomain,
                       std::vector<std::string>& keys) {
  char** list = nullptr;
  KVCacheStatus status = KVCacheGetAllKeysFromSubDomain(session, subdomain.c_str(), &list);
  return takeList(session, status, list, keys);
}

KVCacheStatus readValue(KVCacheSessionRef session, const std::string& subdomain,
                        const std::string& key, std::string& value) {
  const char* borrowed = nullptr;
  KVCacheStatus status = KVCacheGetValue(session, subdomain.c_str(), key.c_str(), &borrowed);
  if (status != KVC_STATUS_OK) return status;
  // The text is only borrowed, so it is copied and not released here. A null becomes an empty
  // value; after a failed call value is left as it was.
  value = borrowed != nullptr ? borrowed : "";
  return KVC_STATUS_OK;
}

KVCacheStatus readFeatures(KVCacheSessionRef session, const std::string& subdomain,
                           std::vector<std::pair<std::string, int32_t>>& features) {
  features.clear();
  KVCFeatures list{nullptr};
  KVCacheStatus status = KVCacheGetFeatures(session, subdomain.c_str(), &list);
  if (status != KVC_STATUS_OK) return status;
  try {
    if (list.featureList != nullptr) {
      for (KVCFeatureRecord** entry = list.featureList; *entry != nullptr; ++entry) {
        const char* id = (*entry)->featureID;
        // A null id is kept as an empty string. Repeated ids are kept too, in list order.
        features.emplace_back(id != nullptr ? id : "", (*entry)->status);
      }
    }
  } catch (...) {
    status = KVC_STATUS_OUT_OF_MEMORY;
    features.clear();
  }
  // Reached after a full copy and after a failed one, so the list is released either way.
  KVCacheFreeFeatures(session, &list);
  return status;
}

}  // namespace kvtool
