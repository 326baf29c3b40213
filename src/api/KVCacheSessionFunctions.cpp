// The session interface for sessions, plain values, enumeration, commit and
// close.  Each function checks the handle (4 without a message, no other
// argument looked at; 0xFFFF for KVCacheGetSessionType) and forwards the
// rest unchanged to one method of the session.  Every function that uses the
// session's content does so inside a KVCache::Call (one call at a time, in
// the session's own process; its statuses are Call's).
#include <cstdlib>
#include <new>

#include "api/KVCacheOpenSessions.h"
#include "api/KVCacheSessionInterface.h"
#include "session/KVCache.h"

namespace {
constexpr KVCacheType kInvalidSessionType = 0xFFFF;

// The close of a session that a child of fork() inherited: the handle
// becomes invalid in the child, and nothing else happens.  Nothing is
// committed (the changes are the parent's), and nothing is destroyed: the
// copy may hold the parent's locked mutex, and its descriptors share their
// locks with the parent's, which an unlock here would release.  The copy's
// memory goes with the child.
KVCacheStatus closeInheritedSession(KVCache* session) {
  session->invalidateHandle();
  kvc_api::noteSessionClosed();
  return KVC_STATUS_INHERITED_SESSION;
}
}  // namespace

extern "C" {

KVCacheStatus KVCacheCreateSession(KVCacheType type, KVCacheSessionRef* outSession) {
  if (outSession == nullptr) {
    KVCache::LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument outSession is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  KVCache* session = nullptr;
  try {
    session = new (std::nothrow) KVCache();
  } catch (const std::bad_alloc&) {
    session = nullptr;
  }
  if (session == nullptr) {
    *outSession = nullptr;
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  *outSession = session;
  KVCacheStatus status = session->initKVCache(type);
  if (status != KVC_STATUS_OK) {
    delete session;
    *outSession = nullptr;
    return status;
  }
  kvc_api::noteSessionOpened();
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheIsValid(KVCacheSessionRef session, bool* outIsValid) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->isValid(outIsValid);
}

KVCacheStatus KVCacheGetVersion(KVCacheSessionRef session, int* major, int* minor, int* micro,
                                const char** banner) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->getVersion(major, minor, micro, banner);
}

KVCacheType KVCacheGetSessionType(KVCacheSessionRef session) {
  if (!KVCache::isValidHandle(session)) return kInvalidSessionType;
  return session->getSessionType();
}

KVCacheStatus KVCacheResetCachedDocumentsTimeStamp(KVCacheSessionRef session) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->resetCachedDocumentsTimeStamp();
}

KVCacheStatus KVCacheSetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char* value) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->setValue(subdomain, key, value);
}

KVCacheStatus KVCacheGetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char** outValue) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->getValue(subdomain, key, outValue);
}

KVCacheStatus KVCacheGetAllKeysFromSubDomain(KVCacheSessionRef session, const char* subdomain,
                                             char*** outList) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->getAllKeysFromSubDomain(subdomain, outList);
}

// Releases a list from KVCacheGetAllKeysFromSubDomain or
// KVCacheGetAllSubDomains: free() on every string, then on the array, which
// is how both lists are allocated.
KVCacheStatus KVCacheFreeKVStringList(KVCacheSessionRef session, char*** list) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  if (list == nullptr) return KVC_STATUS_NULL_LIST_ADDRESS;
  if (*list == nullptr) return KVC_STATUS_INVALID_ARGUMENT;
  char** strings = *list;
  for (size_t i = 0; strings[i] != nullptr; ++i) {
    std::free(strings[i]);
    strings[i] = nullptr;
  }
  std::free(strings);
  *list = nullptr;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDeleteSubDomain(KVCacheSessionRef session, const char* subdomain) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->deleteSubDomain(subdomain);
}

KVCacheStatus KVCacheDeleteKeyInSubDomain(KVCacheSessionRef session, const char* subdomain,
                                          const char* key) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->deleteKeyInSubDomain(subdomain, key);
}

KVCacheStatus KVCacheGetAllSubDomains(KVCacheSessionRef session, char*** outList) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->getAllSubDomains(outList);
}

// Commits when asked, then destroys the session whatever the commit did;
// a failed commit shows only in the status (0xA).
KVCacheStatus KVCacheCloseSession(KVCacheSessionRef session, bool commit) {
  KVCache::Call call(session);
  if (call.status() == KVC_STATUS_INHERITED_SESSION) return closeInheritedSession(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  KVCacheStatus status = KVC_STATUS_OK;
  if (commit) status = session->syncToFile();
  session->invalidateHandle();
  call.release();
  delete session;
  kvc_api::noteSessionClosed();
  return status;
}

KVCacheStatus KVCacheCommitSession(KVCacheSessionRef session) {
  KVCache::Call call(session);
  if (call.status() != KVC_STATUS_OK) return call.status();
  return session->syncToFile();
}

}  // extern "C"
