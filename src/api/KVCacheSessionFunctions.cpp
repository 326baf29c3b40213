// The session interface for sessions, plain values, enumeration, commit and
// close.  Each function checks the handle (4 without a message, no other
// argument looked at; 0xFFFF for KVCacheGetSessionType) and forwards the
// rest unchanged to one method of the session.
#include <cstdlib>
#include <new>

#include "api/KVCacheOpenSessions.h"
#include "api/KVCacheSessionInterface.h"
#include "session/KVCache.h"

namespace {
constexpr KVCacheType kInvalidSessionType = 0xFFFF;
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
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->isValid(outIsValid);
}

KVCacheStatus KVCacheGetVersion(KVCacheSessionRef session, int* major, int* minor, int* micro,
                                const char** banner) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->getVersion(major, minor, micro, banner);
}

KVCacheType KVCacheGetSessionType(KVCacheSessionRef session) {
  if (!KVCache::isValidHandle(session)) return kInvalidSessionType;
  return session->getSessionType();
}

KVCacheStatus KVCacheResetCachedDocumentsTimeStamp(KVCacheSessionRef session) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->resetCachedDocumentsTimeStamp();
}

KVCacheStatus KVCacheSetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char* value) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->setValue(subdomain, key, value);
}

KVCacheStatus KVCacheGetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char** outValue) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->getValue(subdomain, key, outValue);
}

KVCacheStatus KVCacheGetAllKeysFromSubDomain(KVCacheSessionRef session, const char* subdomain,
                                             char*** outList) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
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
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->deleteSubDomain(subdomain);
}

KVCacheStatus KVCacheDeleteKeyInSubDomain(KVCacheSessionRef session, const char* subdomain,
                                          const char* key) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->deleteKeyInSubDomain(subdomain, key);
}

KVCacheStatus KVCacheGetAllSubDomains(KVCacheSessionRef session, char*** outList) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->getAllSubDomains(outList);
}

// Commits when asked, then destroys the session whatever the commit did;
// a failed commit shows only in the status (0xA).
KVCacheStatus KVCacheCloseSession(KVCacheSessionRef session, bool commit) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheStatus status = KVC_STATUS_OK;
  if (commit) status = session->syncToFile();
  session->invalidateHandle();
  delete session;
  kvc_api::noteSessionClosed();
  return status;
}

KVCacheStatus KVCacheCommitSession(KVCacheSessionRef session) {
  if (!KVCache::isValidHandle(session)) return KVC_STATUS_INVALID_ARGUMENT;
  return session->syncToFile();
}

}  // extern "C"
