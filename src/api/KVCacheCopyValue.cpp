// KVCacheCopyValue: a value the caller owns, for keeping past a commit or
// close (a value from KVCacheGetValue is borrowed from the session's
// snapshot, which a commit empties).
#include <cstdlib>

#include "api/KVCacheCallReport.h"
#include "api/KVCacheSessionCall.h"
#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"
#include "support/ovu.h"

extern "C" KVCacheStatus KVCacheCopyValue(KVCacheSessionRef session, const char* subdomain,
                                          const char* key, char** outValue) {
  kvc_api::CallReport call("KVCacheCopyValue",
                           {kvc_api::text("subdomain", subdomain), kvc_api::text("key", key),
                            kvc_api::pointer("outValue", outValue)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  // The session's read checks every argument, the out-pointer included,
  // and logs as KVCacheGetValue does.
  const char* borrowed = nullptr;
  KVCacheStatus status =
      session->getValue(subdomain, key, outValue == nullptr ? nullptr : &borrowed);
  if (status != KVC_STATUS_OK) return call.finish(status, session);
  char* copy = ovu_strdup(borrowed);
  if (copy == nullptr) {
    KVCache::LogMsg(KVC_LOG_ERROR, "ERROR:Failed to Allocate Memory");
    return call.finish(KVC_STATUS_OUT_OF_MEMORY, session);
  }
  *outValue = copy;
  return call.finish(KVC_STATUS_OK, session);
}
