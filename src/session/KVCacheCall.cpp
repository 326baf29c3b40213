// KVCache::Call: one call at a time per session, in the session's own
// process, with one deadline for the call's lock waits.
#include "platform/PlatformProcess.h"
#include "session/KVCache.h"

KVCache::Call::Call(KVCache* session) : m_status(KVC_STATUS_OK) {
  if (!isValidHandle(session)) {
    m_status = KVC_STATUS_INVALID_ARGUMENT;
    return;
  }
  if (session->m_generation != kvc_platform::processGeneration()) {
    LogMsg(KVC_LOG_ERROR,
           "ERROR:The session was created by another process; this process (%ld), a child of "
           "fork(), may not use it: its changes belong to the parent, which commits them.  Open "
           "a new session in the child.",
           kvc_platform::processId());
    m_status = KVC_STATUS_INHERITED_SESSION;
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  // Only this thread ever stores its own id, so the relaxed load sees it
  // exactly when this thread is inside a call of the session.
  // Not logged: the line would go to the very callback that called back.
  if (session->m_caller.load(std::memory_order_relaxed) == self) {
    m_status = KVC_STATUS_SESSION_BUSY;
    return;
  }
  session->m_callMutex.lock();
  session->m_caller.store(self, std::memory_order_relaxed);
  m_locked = session;
}

void KVCache::Call::release() {
  if (m_locked == nullptr) return;
  m_locked->m_caller.store(std::thread::id(), std::memory_order_relaxed);
  m_locked->m_callMutex.unlock();
  m_locked = nullptr;
}
