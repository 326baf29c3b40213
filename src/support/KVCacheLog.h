// The library's one log sink: the process-wide callback that a client
// installs, and the formatting of every log line.  Every layer logs through
// kvcLog, so that no lower layer needs the session to report.
//
// Threads: the callback is one atomic pointer; install it before sessions
// are used on several threads.  kvcLog formats into a 1024-byte buffer
// (longer output is cut to 1023 characters) on the caller's stack.
#ifndef KVCACHE_SUPPORT_KVCACHELOG_H
#define KVCACHE_SUPPORT_KVCACHELOG_H

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "KVCacheStatus.h"

// Installs callback (null switches logging off).
void kvcSetLogCallback(KVCLoggingFunction callback);
// The installed callback, or null.
KVCLoggingFunction kvcLogCallback();
// True when a callback is installed: work whose only outcome is a
// diagnostic line below the warning level may be skipped otherwise.
inline bool kvcLogging() { return kvcLogCallback() != nullptr; }
// Formats and hands the line to the callback, if one is installed, and to
// the calling thread's capture (KVCacheLogCapture), if one runs and the
// line is an error or a warning.
void kvcLog(KVCLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void kvcLogV(KVCLogLevel level, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Records the error and warning lines logged on the constructing thread
// while it lives, with their level prefix ("ERROR:", "Warn:") removed, so
// that a call can tell in words what failed whether or not a callback is
// installed.  Captures nest: a line goes to the innermost one only.  Keeps
// the first kMaxLines lines and counts the rest.  Lives on the stack of one
// thread; not copyable.
class KVCacheLogCapture {
 public:
  static constexpr size_t kMaxLines = 16;
  struct Line {
    KVCLogLevel level;
    std::string text;
  };

  KVCacheLogCapture();
  ~KVCacheLogCapture();
  KVCacheLogCapture(const KVCacheLogCapture&) = delete;
  KVCacheLogCapture& operator=(const KVCacheLogCapture&) = delete;

  const std::vector<Line>& lines() const { return m_lines; }
  // Lines logged beyond kMaxLines, or lost to a failed allocation.
  size_t dropped() const { return m_dropped; }
  // Called by kvcLogV with a formatted line.
  void add(KVCLogLevel level, const char* line) noexcept;

 private:
  KVCacheLogCapture* m_outer;
  std::vector<Line> m_lines;
  size_t m_dropped = 0;
};

#endif  // KVCACHE_SUPPORT_KVCACHELOG_H
