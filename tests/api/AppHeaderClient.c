/*
 * A client of KVCache.h written in plain C and compiled as C11 with
 * -pedantic-errors: it writes, commits, reads back, lists and deletes on
 * the store folder it is given, through the whole session interface.
 */
#include <stdlib.h>
#include <string.h>

#include "KVCache.h"

/* The handle and statuses are usable in C constant expressions. */
typedef char kvc_handle_is_a_pointer[sizeof(KVCacheSessionRef) == sizeof(void*) ? 1 : -1];
enum { kvc_store_missing = KVC_STATUS_STORE_MISSING };

#define CHECK(call)                                             \
  do {                                                          \
    KVCacheStatus check_status_ = (call);                       \
    if (check_status_ != KVC_STATUS_OK) {                       \
      if (session != NULL) KVCacheCloseSession(session, false); \
      return check_status_;                                     \
    }                                                           \
  } while (0)

/* Sets key=value and a feature in subdomain under root, commits, reads them
 * back in a second session, then deletes the subdomain and its features.
 * Returns 0, a failing status, or 0x10000 + a step number for a wrong
 * result. */
KVCacheStatus kvc_c_app_round_trip(const char* root, const char* subdomain, const char* key,
                                   const char* value) {
  KVCacheSessionRef session = NULL;
  const char* read = NULL;
  char** list = NULL;
  int32_t feature = 0;
  bool valid = false;
  int found = 0;
  size_t i;

  CHECK(KVCacheSetStoreRoot(root));
  CHECK(KVCacheCreateSession(5, &session));
  if (KVCacheGetSessionType(session) != 5) return 0x10001;
  CHECK(KVCacheSetValue(session, subdomain, key, value));
  CHECK(KVCacheSetFeatureStatus(session, subdomain, "c-client", -3));
  CHECK(KVCacheCloseSession(session, true));
  session = NULL;

  CHECK(KVCacheCreateSession(5, &session));
  CHECK(KVCacheIsValid(session, &valid));
  if (!valid) return 0x10002;
  CHECK(KVCacheGetValue(session, subdomain, key, &read));
  if (strcmp(read, value) != 0) return 0x10003;
  CHECK(KVCacheGetFeatureStatus(session, subdomain, "c-client", &feature));
  if (feature != -3) return 0x10004;
  CHECK(KVCacheGetAllSubDomains(session, &list));
  for (i = 0; list[i] != NULL; ++i)
    if (strcmp(list[i], subdomain) == 0) found = 1;
  CHECK(KVCacheFreeKVStringList(session, &list));
  if (!found || list != NULL) return 0x10005;

  CHECK(KVCacheDeleteSubDomain(session, subdomain));
  CHECK(KVCacheDeleteAllFeaturesFromSubDomain(session, subdomain));
  CHECK(KVCacheCommitSession(session));
  if (KVCacheGetValue(session, subdomain, key, &read) != KVC_STATUS_NO_STORE_FILE) return 0x10006;
  CHECK(KVCacheCloseSession(session, false));
  return KVCacheSetStoreRoot(NULL);
}
