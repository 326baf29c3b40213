// The session function that lets a long-lived session see what other
// sessions committed since it read (KVCache::refresh).
#include "api/KVCacheCallReport.h"
#include "api/KVCacheSessionCall.h"
#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"

extern "C" KVCacheStatus KVCacheRefreshSession(KVCacheSessionRef session) {
  kvc_api::CallReport call("KVCacheRefreshSession");
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->refresh(), session);
}
