// The logging hook shared by every part of the library.
#include <cstdarg>

#include "api/KVCacheSessionInterface.h"
#include "session/KVCache.h"
#include "support/KVCacheLog.h"

KVCacheStatus KVCache::SetLoggingMethod(KVCLoggingFunction callback) {
  kvcSetLogCallback(callback);
  return KVC_STATUS_OK;
}

void KVCache::LogMsg(KVCLogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  kvcLogV(level, format, args);
  va_end(args);
}

extern "C" KVCacheStatus KVCacheSetLoggingMethod(KVCLoggingFunction callback) {
  return KVCache::SetLoggingMethod(callback);
}
