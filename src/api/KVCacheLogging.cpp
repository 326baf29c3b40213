// The logging hook shared by every part of the library.
#include <cstdarg>

#include "api/KVCacheSessionInterface.h"
#include "session/KVCache.h"
#include "support/ovu.h"

namespace {
constexpr size_t kLogBufferSize = 1024;
}  // namespace

KVCLoggingFunction KVCache::m_loggingfunction = nullptr;

KVCacheStatus KVCache::SetLoggingMethod(KVCLoggingFunction callback) {
  m_loggingfunction = callback;
  return KVC_STATUS_OK;
}

void KVCache::LogMsg(KVCLogLevel level, const char* format, ...) {
  KVCLoggingFunction callback = m_loggingfunction;
  if (callback == nullptr) return;  // no default sink: the message is dropped
  char buffer[kLogBufferSize];
  va_list args;
  va_start(args, format);
  ovu_vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  callback(level, buffer);
}

extern "C" KVCacheStatus KVCacheSetLoggingMethod(KVCLoggingFunction callback) {
  return KVCache::SetLoggingMethod(callback);
}
