// The session interface for sessions, plain values, enumeration, commit and
// close.  Each function checks the handle (4 without a message, no other
// argument looked at; 0xFFFF for KVCacheGetSessionType) and forwards the
// rest unchanged to one method of the session.  Every function that uses the
// session's content does so inside a KVCache::Call (one call at a time, in
// the session's own process; kvc_api::refused describes its refusals).
#include <new>

#include "api/KVCacheCallReport.h"
#include "api/KVCacheOpenSessions.h"
#include "api/KVCacheSessionCall.h"
#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"
#include "support/StringList.h"

namespace {
constexpr KVCacheType kInvalidSessionType = 0xFFFF;

// The close of a session that a child of fork() inherited: the handle
// becomes invalid in the child, and nothing else happens.  Nothing is
// committed (the changes are the parent's), and nothing is destroyed: the
// copy may hold the parent's locked mutex, and its descriptors share their
// locks with the parent's, which an unlock here would release.  The copy's
// memory goes with the child.
void closeInheritedSession(KVCache* session) {
  session->invalidateHandle();
  kvc_api::noteSessionClosed();
}
}  // namespace

extern "C" {

KVCacheStatus KVCacheCreateSession(KVCacheType type, KVCacheSessionRef* outSession) {
  kvc_api::CallReport call("KVCacheCreateSession", {kvc_api::pointer("outSession", outSession)});
  if (outSession == nullptr) {
    KVCache::LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument outSession is null.");
    return call.finish(KVC_STATUS_NULL_ARGUMENT);
  }
  KVCache* session = nullptr;
  try {
    session = new (std::nothrow) KVCache();
  } catch (const std::bad_alloc&) {
    session = nullptr;
  }
  if (session == nullptr) {
    *outSession = nullptr;
    return call.finish(KVC_STATUS_OUT_OF_MEMORY);
  }
  *outSession = session;
  KVCacheStatus status = session->initKVCache(type);
  if (status != KVC_STATUS_OK) {
    delete session;
    *outSession = nullptr;
    return call.finish(status);
  }
  kvc_api::noteSessionOpened();
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheIsValid(KVCacheSessionRef session, bool* outIsValid) {
  kvc_api::CallReport call("KVCacheIsValid", {kvc_api::pointer("outIsValid", outIsValid)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->isValid(outIsValid), session);
}

KVCacheStatus KVCacheGetVersion(KVCacheSessionRef session, int* major, int* minor, int* micro,
                                const char** banner) {
  kvc_api::CallReport call("KVCacheGetVersion");
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->getVersion(major, minor, micro, banner), session);
}

KVCacheType KVCacheGetSessionType(KVCacheSessionRef session) {
  if (!KVCache::isValidHandle(session)) return kInvalidSessionType;
  return session->getSessionType();
}

KVCacheStatus KVCacheResetCachedDocumentsTimeStamp(KVCacheSessionRef session) {
  kvc_api::CallReport call("KVCacheResetCachedDocumentsTimeStamp");
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->resetCachedDocumentsTimeStamp(), session);
}

KVCacheStatus KVCacheSetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char* value) {
  kvc_api::CallReport call("KVCacheSetValue",
                           {kvc_api::text("subdomain", subdomain), kvc_api::text("key", key),
                            kvc_api::secret("value", value)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->setValue(subdomain, key, value), session);
}

KVCacheStatus KVCacheGetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char** outValue) {
  kvc_api::CallReport call("KVCacheGetValue",
                           {kvc_api::text("subdomain", subdomain), kvc_api::text("key", key),
                            kvc_api::pointer("outValue", outValue)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->getValue(subdomain, key, outValue), session);
}

KVCacheStatus KVCacheGetAllKeysFromSubDomain(KVCacheSessionRef session, const char* subdomain,
                                             char*** outList) {
  kvc_api::CallReport call(
      "KVCacheGetAllKeysFromSubDomain",
      {kvc_api::text("subdomain", subdomain), kvc_api::pointer("outList", outList)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->getAllKeysFromSubDomain(subdomain, outList), session);
}

// Releases a list from KVCacheGetAllKeysFromSubDomain or
// KVCacheGetAllSubDomains: free() on every string, then on the array, which
// is how both lists are allocated.
KVCacheStatus KVCacheFreeKVStringList(KVCacheSessionRef session, char*** list) {
  kvc_api::CallReport call("KVCacheFreeKVStringList");
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  if (list == nullptr) return kvc_api::finishInCall(call, KVC_STATUS_NULL_LIST_ADDRESS, session);
  if (*list == nullptr) return kvc_api::finishInCall(call, KVC_STATUS_INVALID_ARGUMENT, session);
  kvcFreeStringList(*list);
  *list = nullptr;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDeleteSubDomain(KVCacheSessionRef session, const char* subdomain) {
  kvc_api::CallReport call("KVCacheDeleteSubDomain", {kvc_api::text("subdomain", subdomain)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->deleteSubDomain(subdomain), session);
}

KVCacheStatus KVCacheDeleteKeyInSubDomain(KVCacheSessionRef session, const char* subdomain,
                                          const char* key) {
  kvc_api::CallReport call("KVCacheDeleteKeyInSubDomain",
                           {kvc_api::text("subdomain", subdomain), kvc_api::text("key", key)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->deleteKeyInSubDomain(subdomain, key), session);
}

KVCacheStatus KVCacheGetAllSubDomains(KVCacheSessionRef session, char*** outList) {
  kvc_api::CallReport call("KVCacheGetAllSubDomains", {kvc_api::pointer("outList", outList)});
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->getAllSubDomains(outList), session);
}

// Commits when asked, then destroys the session whatever the commit did;
// a failed commit shows only in the status (KVC_STATUS_COMMIT_FAILED).
KVCacheStatus KVCacheCloseSession(KVCacheSessionRef session, bool commit) {
  kvc_api::CallReport call("KVCacheCloseSession");
  KVCache::Call serial(session);
  if (serial.status() == KVC_STATUS_INHERITED_SESSION) {
    closeInheritedSession(session);
    return call.finish(KVC_STATUS_INHERITED_SESSION);
  }
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  KVCacheStatus status = KVC_STATUS_OK;
  if (commit) status = session->syncToFile();
  session->invalidateHandle();
  serial.release();
  delete session;
  kvc_api::noteSessionClosed();
  return call.finish(status);  // the thread's text: the session is gone
}

KVCacheStatus KVCacheCommitSession(KVCacheSessionRef session) {
  kvc_api::CallReport call("KVCacheCommitSession");
  KVCache::Call serial(session);
  if (serial.status() != KVC_STATUS_OK) return kvc_api::refused(call, serial, session);
  return call.finish(session->syncToFile(), session);
}

}  // extern "C"
