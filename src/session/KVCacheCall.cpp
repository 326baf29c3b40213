// KVCache::Call: the refusal of a session inherited across fork(), out of
// the inline path of every call.
#include "platform/PlatformProcess.h"
#include "session/KVCacheSession.h"

KVCacheStatus KVCache::Call::refuseInherited() {
  LogMsg(KVC_LOG_ERROR,
         "ERROR:The session was created by another process; this process (%ld), a child of "
         "fork(), may not use it: its changes belong to the parent, which commits them.  Open a "
         "new session in the child.",
         kvc_platform::processId());
  return KVC_STATUS_INHERITED_SESSION;
}
