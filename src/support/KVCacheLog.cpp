/*
 * Sends each formatted log line to as many as two sinks: the process-wide callback, and for errors
 * and warnings the calling thread's innermost capture. Captures form a stack linked through
 * m_outer with t_capture as its top, so they must be destroyed in reverse order of construction,
 * on the thread that made them.
 */
#include "support/KVCacheLog.h"

#include <atomic>
#include <cstring>
#include <new>

#include "support/ovu.h"

namespace {

constexpr size_t kLogBufferSize = 1024;

std::atomic<KVCLoggingFunction>& callbackSlot() {
  static std::atomic<KVCLoggingFunction> slot{nullptr};
  return slot;
}

// The innermost capture running on this thread, or null.
thread_local KVCacheLogCapture* t_capture = nullptr;

// Returns a pointer into line, not a copy, and strips one prefix at most: "ERROR:Got" gives "Got",
// while "Warn:ERROR:x" keeps "ERROR:x".
const char* withoutLevelPrefix(const char* line) {
  for (const char* prefix : {"ERROR:", "Warn:"}) {
    const size_t length = std::strlen(prefix);
    if (std::strncmp(line, prefix, length) == 0) return line + length;
  }
  return line;
}

}  // namespace

void kvcSetLogCallback(KVCLoggingFunction callback) {
  callbackSlot().store(callback, std::memory_order_release);
}

KVCLoggingFunction kvcLogCallback() { return callbackSlot().load(std::memory_order_acquire); }

void kvcLogV(KVCLogLevel level, const char* format, va_list args) {
  KVCLoggingFunction callback = kvcLogCallback();
  KVCacheLogCapture* capture =
      level == KVC_LOG_ERROR || level == KVC_LOG_WARNING ? t_capture : nullptr;
  if (callback == nullptr && capture == nullptr) return;  // no sink: the message is dropped
  char buffer[kLogBufferSize];
  ovu_vsnprintf(buffer, sizeof buffer, format, args);
  // The callback sees the level prefix, which only add strips. buffer dies with this call, so a
  // callback that keeps the line must copy it.
  if (callback != nullptr) callback(level, buffer);
  if (capture != nullptr) capture->add(level, buffer);
}

void kvcLog(KVCLogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  kvcLogV(level, format, args);
  va_end(args);
}

KVCacheLogCapture::KVCacheLogCapture() : m_outer(t_capture) { t_capture = this; }

KVCacheLogCapture::~KVCacheLogCapture() { t_capture = m_outer; }

void KVCacheLogCapture::add(KVCLogLevel level, const char* line) noexcept {
  if (m_lines.size() >= kMaxLines) {
    ++m_dropped;
    return;
  }
  try {
    m_lines.push_back(Line{level, withoutLevelPrefix(line)});
  } catch (const std::bad_alloc&) {
    ++m_dropped;
  }
}
