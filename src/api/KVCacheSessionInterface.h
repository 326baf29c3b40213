// The session interface: plain functions with unmangled names, visible
// inside the library and in libKVCache.a but not exported from the shared
// library.  Each one (except KVCacheCreateSession and
// KVCacheSetLoggingMethod) first checks the handle -- 4 for a handle that is
// null or not a live session (0xFFFF for KVCacheGetSessionType), with no
// message and no argument looked at -- and then forwards every other argument
// unchanged to one method of the session and returns its result unchanged.
//
// Ownership: string lists are malloc'ed arrays of malloc'ed strings,
// released with KVCacheFreeKVStringList (or free() on each entry and then the
// array).  Values from KVCacheGetValue are borrowed from the session until
// that key changes, the session commits or the session closes.  Texts placed
// into typed records are released with KVCacheFreeRadavaData and
// KVCacheFreeFeatures.
#ifndef KVCACHE_API_SESSION_INTERFACE_H
#define KVCACHE_API_SESSION_INTERFACE_H

#include "KVCacheRecords.h"
#include "KVCacheStatus.h"
#include "KVCacheWrapper.h"

extern "C" {

KVCacheStatus KVCacheSetLoggingMethod(KVCLoggingFunction callback);
// Bounds every wait of the process for a store file's lock to milliseconds;
// 0 (the default) waits without a limit.  A wait that runs out fails its
// operation with 0x30C and logs which file another process holds locked.
// Always returns 0.
KVCacheStatus KVCacheSetLockTimeout(uint32_t milliseconds);

KVCacheStatus KVCacheCreateSession(KVCacheType type, KVCacheSessionRef* outSession);
KVCacheStatus KVCacheIsValid(KVCacheSessionRef session, bool* outIsValid);
KVCacheStatus KVCacheGetVersion(KVCacheSessionRef session, int* major, int* minor, int* micro,
                                const char** banner);
KVCacheType KVCacheGetSessionType(KVCacheSessionRef session);
KVCacheStatus KVCacheResetCachedDocumentsTimeStamp(KVCacheSessionRef session);
KVCacheStatus KVCacheSetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char* value);
KVCacheStatus KVCacheGetValue(KVCacheSessionRef session, const char* subdomain, const char* key,
                              const char** outValue);
KVCacheStatus KVCacheGetAllKeysFromSubDomain(KVCacheSessionRef session, const char* subdomain,
                                             char*** outList);
KVCacheStatus KVCacheFreeKVStringList(KVCacheSessionRef session, char*** list);
KVCacheStatus KVCacheDeleteSubDomain(KVCacheSessionRef session, const char* subdomain);
KVCacheStatus KVCacheDeleteKeyInSubDomain(KVCacheSessionRef session, const char* subdomain,
                                          const char* key);

KVCacheStatus KVCacheGetAllSubDomains(KVCacheSessionRef session, char*** outList);

KVCacheStatus KVCacheCloseSession(KVCacheSessionRef session, bool commit);
KVCacheStatus KVCacheCommitSession(KVCacheSessionRef session);

KVCacheStatus KVCacheGetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                   KVCRadavaData* outData);
KVCacheStatus KVCacheSetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                   const KVCRadavaData* data);
KVCacheStatus KVCacheFreeRadavaData(KVCacheSessionRef session, KVCRadavaData* data);
KVCacheStatus KVCacheDeleteRadavaData(KVCacheSessionRef session, const char* subdomain);

KVCacheStatus KVCacheSetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                      asnInst_InstallerProductInfo* info);
KVCacheStatus KVCacheGetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                      asnInst_InstallerProductInfo* outInfo);
KVCacheStatus KVCacheDeleteASNRadavaData(KVCacheSessionRef session, const char* subdomain);

KVCacheStatus KVCacheGetFeatures(KVCacheSessionRef session, const char* subdomain,
                                 KVCFeatures* outFeatures);
KVCacheStatus KVCacheSetFeatures(KVCacheSessionRef session, const char* subdomain,
                                 const KVCFeatures* features);
KVCacheStatus KVCacheGetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                      const char* featureID, int32_t* outStatus);
KVCacheStatus KVCacheSetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                      const char* featureID, int32_t status);
KVCacheStatus KVCacheDeleteAllFeaturesFromSubDomain(KVCacheSessionRef session,
                                                    const char* subdomain);
KVCacheStatus KVCacheFreeFeatures(KVCacheSessionRef session, KVCFeatures* features);

// A short English text for any status ("store file cannot be opened or
// locked"); never null.  For the command-line tool and for logs.
const char* KVCacheStatusText(KVCacheStatus status);

}  // extern "C"

#endif  // KVCACHE_API_SESSION_INTERFACE_H
