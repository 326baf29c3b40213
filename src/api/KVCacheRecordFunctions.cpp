// The session functions of the typed records.  Each checks the handle (4,
// with no message and no other argument looked at, for a handle that is not
// a live session) and forwards every other argument unchanged to one method
// of the session.
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheIds.h"
#include "session/KVCache.h"

extern "C" {

KVCacheStatus KVCacheGetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                   KVCRadavaData* outData) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->getRadavaData(subdomain, outData);
}

KVCacheStatus KVCacheSetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                   const KVCRadavaData* data) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->setRadavaData(subdomain, data);
}

KVCacheStatus KVCacheFreeRadavaData(KVCacheSessionRef session, KVCRadavaData* data) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return KVCache::freeRadavaData(data);
}

KVCacheStatus KVCacheDeleteRadavaData(KVCacheSessionRef session, const char* subdomain) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->deleteKeyInSubDomain(subdomain, kKVCRadavaKey);
}

KVCacheStatus KVCacheSetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                      asnInst_InstallerProductInfo* info) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->setInstallerProductInfo(subdomain, info);
}

KVCacheStatus KVCacheGetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                      asnInst_InstallerProductInfo* outInfo) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->getInstallerProductInfo(subdomain, outInfo);
}

KVCacheStatus KVCacheDeleteASNRadavaData(KVCacheSessionRef session, const char* subdomain) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->deleteKeyInSubDomain(subdomain, kKVCInstallerProductInfoKey);
}

KVCacheStatus KVCacheGetFeatures(KVCacheSessionRef session, const char* subdomain,
                                 KVCFeatures* outFeatures) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->getFeatures(subdomain, outFeatures);
}

KVCacheStatus KVCacheSetFeatures(KVCacheSessionRef session, const char* subdomain,
                                 const KVCFeatures* features) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->setFeatures(subdomain, features);
}

KVCacheStatus KVCacheGetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                      const char* featureID, int32_t* outStatus) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->getFeature(subdomain, featureID, outStatus);
}

KVCacheStatus KVCacheSetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                      const char* featureID, int32_t status) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->setFeature(subdomain, featureID, status);
}

KVCacheStatus KVCacheDeleteAllFeaturesFromSubDomain(KVCacheSessionRef session,
                                                    const char* subdomain) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->deleteAllFeaturesFromSubDomain(subdomain);
}

KVCacheStatus KVCacheFreeFeatures(KVCacheSessionRef session, KVCFeatures* features) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return KVCache::freeFeatures(features);
}

}  // extern "C"
