// The frame of every session function: its CallReport (the words of a
// failure) and its KVCache::Call (one call at a time, in the session's own
// process).
#ifndef KVCACHE_API_SESSION_CALL_H
#define KVCACHE_API_SESSION_CALL_H

#include "api/KVCacheCallReport.h"
#include "session/KVCacheSession.h"

namespace kvc_api {

// The status of a Call that refused its handle, described as the report
// describes a failure: 4 as a bad handle; 0xB (a session inherited across
// fork()) and 0xC (the session is inside a call on this thread) for the
// calling thread only.  The session's own text stays as it is: the copy a
// fork inherited may hold it half-written, and a busy session's text
// belongs to the call in progress.
inline KVCacheStatus refused(CallReport& report, const KVCache::Call& call, const void* handle) {
  if (call.status() == KVC_STATUS_INVALID_ARGUMENT) return report.badHandle(handle);
  return report.finish(call.status());
}

// The failure of a function that otherwise touches only the caller's memory
// (the release functions): the session's text is set inside a Call, so
// that it never races another thread's call.
inline KVCacheStatus finishInCall(CallReport& report, KVCacheStatus status, KVCache* session) {
  KVCache::Call call(session);
  return report.finish(status, call.status() == KVC_STATUS_OK ? session : nullptr);
}

}  // namespace kvc_api

#endif  // KVCACHE_API_SESSION_CALL_H
