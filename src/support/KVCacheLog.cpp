#include "support/KVCacheLog.h"

#include <atomic>
#include <cstdarg>

#include "support/ovu.h"

namespace {

constexpr size_t kLogBufferSize = 1024;

std::atomic<KVCLoggingFunction>& callbackSlot() {
  static std::atomic<KVCLoggingFunction> slot{nullptr};
  return slot;
}

}  // namespace

void kvcSetLogCallback(KVCLoggingFunction callback) {
  callbackSlot().store(callback, std::memory_order_release);
}

KVCLoggingFunction kvcLogCallback() { return callbackSlot().load(std::memory_order_acquire); }

void kvcLog(KVCLogLevel level, const char* format, ...) {
  KVCLoggingFunction callback = kvcLogCallback();
  if (callback == nullptr) return;  // no default sink: the message is dropped
  char buffer[kLogBufferSize];
  va_list args;
  va_start(args, format);
  ovu_vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  callback(level, buffer);
}
