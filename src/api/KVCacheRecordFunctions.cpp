// The session functions of the typed records.  Each checks the handle (4,
// with no message and no other argument looked at, for a handle that is not
// a live session) and forwards every other argument unchanged to one method
// of the session, inside a KVCache::Call (one call at a time, in the
// session's own process).  The release functions touch only the caller's
// memory and need no Call.
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheIds.h"
#include "session/KVCache.h"

extern "C" {

KVCacheStatus KVCacheGetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                   KVCRadavaData* outData) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->getRadavaData(subdomain, outData);
}

KVCacheStatus KVCacheSetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                   const KVCRadavaData* data) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->setRadavaData(subdomain, data);
}

KVCacheStatus KVCacheFreeRadavaData(KVCacheSessionRef session, KVCRadavaData* data) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return KVCache::freeRadavaData(data);
}

KVCacheStatus KVCacheDeleteRadavaData(KVCacheSessionRef session, const char* subdomain) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->deleteKeyInSubDomain(subdomain, kKVCRadavaKey);
}

KVCacheStatus KVCacheSetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                      asnInst_InstallerProductInfo* info) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->setInstallerProductInfo(subdomain, info);
}

KVCacheStatus KVCacheGetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                      asnInst_InstallerProductInfo* outInfo) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->getInstallerProductInfo(subdomain, outInfo);
}

KVCacheStatus KVCacheDeleteASNRadavaData(KVCacheSessionRef session, const char* subdomain) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->deleteKeyInSubDomain(subdomain, kKVCInstallerProductInfoKey);
}

KVCacheStatus KVCacheGetFeatures(KVCacheSessionRef session, const char* subdomain,
                                 KVCFeatures* outFeatures) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->getFeatures(subdomain, outFeatures);
}

KVCacheStatus KVCacheSetFeatures(KVCacheSessionRef session, const char* subdomain,
                                 const KVCFeatures* features) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->setFeatures(subdomain, features);
}

KVCacheStatus KVCacheGetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                      const char* featureID, int32_t* outStatus) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->getFeature(subdomain, featureID, outStatus);
}

KVCacheStatus KVCacheSetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                      const char* featureID, int32_t status) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->setFeature(subdomain, featureID, status);
}

KVCacheStatus KVCacheDeleteAllFeaturesFromSubDomain(KVCacheSessionRef session,
                                                    const char* subdomain) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->deleteAllFeaturesFromSubDomain(subdomain);
}

KVCacheStatus KVCacheFreeFeatures(KVCacheSessionRef session, KVCFeatures* features) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return KVCache::freeFeatures(features);
}

}  // extern "C"
