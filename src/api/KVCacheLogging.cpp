// The logging hook shared by every part of the library.
#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"

extern "C" KVCacheStatus KVCacheSetLoggingMethod(KVCLoggingFunction callback) {
  return KVCache::SetLoggingMethod(callback);
}
