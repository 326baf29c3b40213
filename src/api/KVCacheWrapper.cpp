// The four functions exported by the shared library.  Each passes its
// arguments unchanged to one session function and returns its result
// unchanged.
#include "KVCacheWrapper.h"

#include "api/KVCacheSessionInterface.h"

extern "C" {

KVCACHE_EXPORT KVCacheStatus WrapperKVCacheCreateSession(KVCacheType type,
                                                         KVCacheSessionRef* outSession) {
  return KVCacheCreateSession(type, outSession);
}

KVCACHE_EXPORT KVCacheStatus WrapperKVCacheGetValue(KVCacheSessionRef session,
                                                    const char* subdomain, const char* key,
                                                    const char** outValue) {
  return KVCacheGetValue(session, subdomain, key, outValue);
}

KVCACHE_EXPORT KVCacheStatus WrapperKVCacheGetAllSubDomains(KVCacheSessionRef session,
                                                            char*** outList) {
  return KVCacheGetAllSubDomains(session, outList);
}

KVCACHE_EXPORT KVCacheStatus WrapperKVCacheCloseSession(KVCacheSessionRef session, bool commit) {
  return KVCacheCloseSession(session, commit);
}

}  // extern "C"
