// The process-wide bound of lock waits, and the command-wide deadline of
// the tool.
#include "api/KVCacheCommandDeadline.h"
#include "api/KVCacheSessionInterface.h"
#include "platform/PlatformFile.h"
#include "session/KVCacheSession.h"

extern "C" KVCacheStatus KVCacheSetLockTimeout(uint32_t milliseconds) {
  kvc_platform::setLockTimeout(milliseconds);
  return KVC_STATUS_OK;
}

namespace kvc_api {

KVCacheStatus shareLockDeadlineAcrossCalls(KVCacheSessionRef session) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  session->holdLockDeadline();
  return KVC_STATUS_OK;
}

}  // namespace kvc_api
