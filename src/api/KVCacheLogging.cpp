// The logging hook shared by every part of the library.
#include <cstdarg>

#include "api/KVCacheSessionInterface.h"
#include "session/KVCache.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

KVCacheStatus KVCache::SetLoggingMethod(KVCLoggingFunction callback) {
  kvcSetLogCallback(callback);
  return KVC_STATUS_OK;
}

void KVCache::LogMsg(KVCLogLevel level, const char* format, ...) {
  KVCLoggingFunction callback = kvcLogCallback();
  if (callback == nullptr) return;  // no default sink: the message is dropped
  char buffer[1024];
  va_list args;
  va_start(args, format);
  ovu_vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  callback(level, buffer);
}

extern "C" KVCacheStatus KVCacheSetLoggingMethod(KVCLoggingFunction callback) {
  return KVCache::SetLoggingMethod(callback);
}
