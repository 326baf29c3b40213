// The session function that lets a long-lived session see what other
// sessions committed since it read (KVCache::refresh).
#include "api/KVCacheCallReport.h"
#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"

extern "C" KVCacheStatus KVCacheRefreshSession(KVCacheSessionRef session) {
  kvc_api::CallReport call("KVCacheRefreshSession");
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->refresh(), session);
}
