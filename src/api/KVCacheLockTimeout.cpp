// The process-wide bound of lock waits.
#include "api/KVCacheSessionInterface.h"
#include "platform/PlatformFile.h"

extern "C" KVCacheStatus KVCacheSetLockTimeout(uint32_t milliseconds) {
  kvc_platform::setLockTimeout(milliseconds);
  return KVC_STATUS_OK;
}
