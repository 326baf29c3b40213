// The session functions of the typed records.  Each checks the handle (4,
// with no message and no other argument looked at, for a handle that is not
// a live session) and forwards every other argument unchanged to one method
// of the session, inside a KVCache::Call (one call at a time, in the
// session's own process).
#include "api/KVCacheCallReport.h"
#include "api/KVCacheSessionCall.h"
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheIds.h"
#include "session/KVCacheSession.h"

extern "C" {

// Gives C callers get, set, delete and free access to the typed records and feature lists of a
// subdomain. Apart from the two free functions, each function builds a CallReport, enters a
// KVCache::Call, stops if the Call was refused, and otherwise passes the session method's status
// through finish. The report comes first so that it outlives the Call: finish then writes the
// session's last error while the Call is still held, which is how KVCacheLastError reads it. The
// deletes of single records go through the session's ordinary key deletion, and the free functions
// use static methods that need no session state.
KVCacheStatus KVCacheGetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                   KVCRadavaData* outData) {
  kvc_api::CallReport call("KVCacheGetRadavaData", {kvc_api::text("subdomain", subdomain),
                                                    kvc_api::pointer("outData", outData)});
  KVCache::Call serial(session);
  // This return must stay ahead of the first use of session->, because a refused handle may not
  // point to a live session.
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  // The session method runs before finish is entered, since it is an argument of it, so the lines
  // it logs are already captured when the failure text is composed.
  return call.finish(session->getRadavaData(subdomain, outData), session);
}

KVCacheStatus KVCacheSetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                   const KVCRadavaData* data) {
  // The data pointer is only compared with null for the text; the record's contents are never
  // shown in it.
  kvc_api::CallReport call("KVCacheSetRadavaData",
                           {kvc_api::text("subdomain", subdomain), kvc_api::pointer("data", data)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->setRadavaData(subdomain, data), session);
}

KVCacheStatus KVCacheFreeRadavaData(KVCacheSessionRef session, KVCRadavaData* data) {
  kvc_api::CallReport call("KVCacheFreeRadavaData", {kvc_api::pointer("data", data)});
  // Only the handle is checked here, and no Call is entered before the release, so the release
  // itself is not serialised with other calls on the session. badHandle drops the noted arguments,
  // so a null session is described without mentioning data.
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return kvc_api::finishInCall(call, KVCache::freeRadavaData(data), session);
}

KVCacheStatus KVCacheDeleteRadavaData(KVCacheSessionRef session, const char* subdomain) {
  kvc_api::CallReport call("KVCacheDeleteRadavaData", {kvc_api::text("subdomain", subdomain)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  // The record is stored under one fixed key of the subdomain, so removing it is a plain key
  // deletion and returns that method's statuses. The key is not among the report's arguments, so a
  // failure text names only the subdomain.
  return call.finish(session->deleteKeyInSubDomain(subdomain, kKVCRadavaKey), session);
}

KVCacheStatus KVCacheSetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                      asnInst_InstallerProductInfo* info) {
  kvc_api::CallReport call("KVCacheSetASNRadavaData",
                           {kvc_api::text("subdomain", subdomain), kvc_api::pointer("info", info)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->setInstallerProductInfo(subdomain, info), session);
}

KVCacheStatus KVCacheGetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                      asnInst_InstallerProductInfo* outInfo) {
  kvc_api::CallReport call("KVCacheGetASNRadavaData", {kvc_api::text("subdomain", subdomain),
                                                       kvc_api::pointer("outInfo", outInfo)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->getInstallerProductInfo(subdomain, outInfo), session);
}

KVCacheStatus KVCacheDeleteASNRadavaData(KVCacheSessionRef session, const char* subdomain) {
  kvc_api::CallReport call("KVCacheDeleteASNRadavaData", {kvc_api::text("subdomain", subdomain)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  // The key constant is the only difference from KVCacheDeleteRadavaData; swapping the two would
  // delete the wrong record.
  return call.finish(session->deleteKeyInSubDomain(subdomain, kKVCInstallerProductInfoKey),
                     session);
}

KVCacheStatus KVCacheGetFeatures(KVCacheSessionRef session, const char* subdomain,
                                 KVCFeatures* outFeatures) {
  // As optional text, a null subdomain is shown as null but never blamed: if both arguments are
  // null and the status is KVC_STATUS_NULL_ARGUMENT, the words are "outFeatures is null".
  kvc_api::CallReport call("KVCacheGetFeatures", {kvc_api::optionalText("subdomain", subdomain),
                                                  kvc_api::pointer("outFeatures", outFeatures)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->getFeatures(subdomain, outFeatures), session);
}

KVCacheStatus KVCacheSetFeatures(KVCacheSessionRef session, const char* subdomain,
                                 const KVCFeatures* features) {
  kvc_api::CallReport call("KVCacheSetFeatures", {kvc_api::text("subdomain", subdomain),
                                                  kvc_api::pointer("features", features)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->setFeatures(subdomain, features), session);
}

KVCacheStatus KVCacheGetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                      const char* featureID, int32_t* outStatus) {
  // Arguments are checked in this order and the first match supplies the words. With subdomain
  // "app", an empty featureID and status 4, the text shows (subdomain 'app', featureID '') and
  // ends with "featureID is empty" plus any logged lines. The report keeps at most four arguments
  // and silently ignores more.
  kvc_api::CallReport call("KVCacheGetFeatureStatus", {kvc_api::text("subdomain", subdomain),
                                                       kvc_api::text("featureID", featureID),
                                                       kvc_api::pointer("outStatus", outStatus)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->getFeature(subdomain, featureID, outStatus), session);
}

KVCacheStatus KVCacheSetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                      const char* featureID, int32_t status) {
  kvc_api::CallReport call("KVCacheSetFeatureStatus", {kvc_api::text("subdomain", subdomain),
                                                       kvc_api::text("featureID", featureID)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  // Here status is the feature's value to store, not a KVCacheStatus; it is left out of the
  // report, so a failure text does not show it.
  return call.finish(session->setFeature(subdomain, featureID, status), session);
}

KVCacheStatus KVCacheDeleteAllFeaturesFromSubDomain(KVCacheSessionRef session,
                                                    const char* subdomain) {
  kvc_api::CallReport call("KVCacheDeleteAllFeaturesFromSubDomain",
                           {kvc_api::text("subdomain", subdomain)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->deleteAllFeaturesFromSubDomain(subdomain), session);
}

KVCacheStatus KVCacheFreeFeatures(KVCacheSessionRef session, KVCFeatures* features) {
  kvc_api::CallReport call("KVCacheFreeFeatures", {kvc_api::pointer("features", features)});
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  // The features are released before finishInCall is entered, so that function only receives the
  // resulting status to report.
  return kvc_api::finishInCall(call, KVCache::freeFeatures(features), session);
}

}  // extern "C"
