// The library's one log sink: the process-wide callback that a client
// installs, and the formatting of every log line.  Every layer logs through
// kvcLog, so that no lower layer needs the session to report.
//
// Threads: the callback is one atomic pointer; install it before sessions
// are used on several threads.  kvcLog formats into a 1024-byte buffer
// (longer output is cut to 1023 characters) on the caller's stack.
#ifndef KVCACHE_SUPPORT_KVCACHELOG_H
#define KVCACHE_SUPPORT_KVCACHELOG_H

#include "KVCacheStatus.h"

// Installs callback (null switches logging off).
void kvcSetLogCallback(KVCLoggingFunction callback);
// The installed callback, or null.
KVCLoggingFunction kvcLogCallback();
// True when a callback is installed: work whose only outcome is a log line
// may be skipped otherwise.
inline bool kvcLogging() { return kvcLogCallback() != nullptr; }
// Formats and hands the line to the callback, if one is installed.
void kvcLog(KVCLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif  // KVCACHE_SUPPORT_KVCACHELOG_H
