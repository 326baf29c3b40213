// ToolSession: the one library session of a kvcache command.
#include "ToolSession.h"

#include "api/KVCacheCommandDeadline.h"
#include "api/KVCacheSessionInterface.h"

namespace kvtool {

ToolSession::~ToolSession() {
  if (m_session != nullptr) KVCacheCloseSession(m_session, false);
}

KVCacheStatus ToolSession::open() {
  if (m_session != nullptr) return KVC_STATUS_OK;
  KVCacheStatus status = KVCacheCreateSession(kToolSessionType, &m_session);
  // --timeout bounds the lock waits of the whole command, not of each call.
  if (status == KVC_STATUS_OK) status = kvc_api::shareLockDeadlineAcrossCalls(m_session);
  return status;
}

KVCacheStatus ToolSession::commitAndClose() {
  if (m_session == nullptr) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheSessionRef session = m_session;
  m_session = nullptr;
  return KVCacheCloseSession(session, true);
}

}  // namespace kvtool
