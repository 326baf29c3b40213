// KVCache: the session's face of the library's one log sink
// (support/KVCacheLog.h).
#include <cstdarg>

#include "session/KVCacheSession.h"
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
