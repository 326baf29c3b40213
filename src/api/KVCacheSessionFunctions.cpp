// The session interface for sessions, plain values, enumeration, commit and
// close.  Each function checks the handle (4 without a message, no other
// argument looked at; 0xFFFF for KVCacheGetSessionType) and forwards the
// rest unchanged to one method of the session.
#include <cstdlib>
#include <new>

#include "api/KVCacheCallReport.h"
#include "api/KVCacheOpenSessions.h"
#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"

namespace {
constexpr KVCacheType kInvalidSessionType = 0xFFFF;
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
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->isValid(outIsValid), session);
}

KVCacheStatus KVCacheGetVersion(KVCacheSessionRef session, int* major, int* minor, int* micro,
                                const char** banner) {
  kvc_api::CallReport call("KVCacheGetVersion");
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->getVersion(major, minor, micro, banner), session);
}

KVCacheType KVCacheGetSessionType(KVCacheSessionRef session) {
  if (!KVCache::isValidHandle(session)) return kInvalidSessionType;
  return session->getSessionType();
}

KVCacheStatus KVCacheResetCachedDocumentsTimeStamp(KVCacheSessionRef session) {
  kvc_api::CallReport call("KVCacheResetCachedDocumentsTimeStamp");
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->resetCachedDocumentsTimeStamp(), session);
}

KVCacheStatus KVCacheSetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char* value) {
  kvc_api::CallReport call("KVCacheSetValue",
                           {kvc_api::text("subdomain", subdomain), kvc_api::text("key", key),
                            kvc_api::secret("value", value)});
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->setValue(subdomain, key, value), session);
}

KVCacheStatus KVCacheGetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char** outValue) {
  kvc_api::CallReport call("KVCacheGetValue",
                           {kvc_api::text("subdomain", subdomain), kvc_api::text("key", key),
                            kvc_api::pointer("outValue", outValue)});
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->getValue(subdomain, key, outValue), session);
}

KVCacheStatus KVCacheGetAllKeysFromSubDomain(KVCacheSessionRef session, const char* subdomain,
                                             char*** outList) {
  kvc_api::CallReport call(
      "KVCacheGetAllKeysFromSubDomain",
      {kvc_api::text("subdomain", subdomain), kvc_api::pointer("outList", outList)});
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->getAllKeysFromSubDomain(subdomain, outList), session);
}

// Releases a list from KVCacheGetAllKeysFromSubDomain or
// KVCacheGetAllSubDomains: free() on every string, then on the array, which
// is how both lists are allocated.
KVCacheStatus KVCacheFreeKVStringList(KVCacheSessionRef session, char*** list) {
  kvc_api::CallReport call("KVCacheFreeKVStringList");
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  if (list == nullptr) return call.finish(KVC_STATUS_NULL_LIST_ADDRESS, session);
  if (*list == nullptr) return call.finish(KVC_STATUS_INVALID_ARGUMENT, session);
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
  kvc_api::CallReport call("KVCacheDeleteSubDomain", {kvc_api::text("subdomain", subdomain)});
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->deleteSubDomain(subdomain), session);
}

KVCacheStatus KVCacheDeleteKeyInSubDomain(KVCacheSessionRef session, const char* subdomain,
                                          const char* key) {
  kvc_api::CallReport call("KVCacheDeleteKeyInSubDomain",
                           {kvc_api::text("subdomain", subdomain), kvc_api::text("key", key)});
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->deleteKeyInSubDomain(subdomain, key), session);
}

KVCacheStatus KVCacheGetAllSubDomains(KVCacheSessionRef session, char*** outList) {
  kvc_api::CallReport call("KVCacheGetAllSubDomains", {kvc_api::pointer("outList", outList)});
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->getAllSubDomains(outList), session);
}

// Commits when asked, then destroys the session whatever the commit did;
// a failed commit shows only in the status (0xA).
KVCacheStatus KVCacheCloseSession(KVCacheSessionRef session, bool commit) {
  kvc_api::CallReport call("KVCacheCloseSession");
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  KVCacheStatus status = KVC_STATUS_OK;
  if (commit) status = session->syncToFile();
  session->invalidateHandle();
  delete session;
  kvc_api::noteSessionClosed();
  return call.finish(status);  // the thread's text: the session is gone
}

KVCacheStatus KVCacheCommitSession(KVCacheSessionRef session) {
  kvc_api::CallReport call("KVCacheCommitSession");
  if (!KVCache::isValidHandle(session)) return call.badHandle(session);
  return call.finish(session->syncToFile(), session);
}

}  // extern "C"
