// ToolSession: the one library session of a kvcache command.
//
// open() creates the session, whose lock waits then share one bound for the
// whole command (--timeout); commitAndClose() commits and closes it; a
// session still open when the object is destroyed is closed without commit,
// so a command that fails half-way writes nothing.  Owns the handle.
#ifndef KVCACHE_TOOLS_TOOLSESSION_H
#define KVCACHE_TOOLS_TOOLSESSION_H

#include "KVCacheStatus.h"
#include "KVCacheWrapper.h"

namespace kvtool {

class ToolSession {
 public:
  ToolSession() = default;
  ~ToolSession();
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  // Creates the session; its status (KVC_STATUS_OK, KVC_STATUS_OUT_OF_MEMORY,
  // KVC_STATUS_OBJECT_ALLOC_FAILED, KVC_STATUS_KEY_UNAVAILABLE and the others
  // of 0x5xx).  Reports nothing.
  KVCacheStatus open();
  // The handle; null before open() and after commitAndClose().
  KVCacheSessionRef handle() const { return m_session; }
  // Commits and closes; KVC_STATUS_OK or KVC_STATUS_COMMIT_FAILED
  // (KVC_STATUS_INVALID_ARGUMENT when not open).  Reports nothing.
  KVCacheStatus commitAndClose();

 private:
  KVCacheSessionRef m_session = nullptr;
};

// The session type the tool creates its sessions with.
constexpr KVCacheType kToolSessionType = 1;

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_TOOLSESSION_H
