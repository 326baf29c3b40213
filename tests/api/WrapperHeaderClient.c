/*
 * A client written in plain C against the installed header alone: it must
 * compile as C11 with -pedantic-errors.  The wrapper tests call it.
 */
#include <stdlib.h>
#include <string.h>

#include "KVCacheWrapper.h"

/* Status constants are usable in constant expressions. */
typedef char kvc_status_is_32_bit[sizeof(KVCacheStatus) == 4 ? 1 : -1];
enum { kvc_commit_failed = KVC_STATUS_COMMIT_FAILED };

/*
 * Reads subdomain/key into value (at most size bytes with the NUL), checks
 * that subdomain is listed, releases the list with free() and closes the
 * session.  Returns 0, or the first unexpected status, or 1 when the value
 * does not fit, or 2 when the subdomain is not listed.
 */
KVCacheStatus kvc_c_read_and_list(const char* subdomain, const char* key, char* value,
                                  size_t size) {
  KVCacheSessionRef session = NULL;
  const char* borrowed = NULL;
  char** list = NULL;
  char** entry;
  int listed = 0;
  KVCacheStatus status = WrapperKVCacheCreateSession(3, &session);
  if (status != KVC_STATUS_OK) return status;

  status = WrapperKVCacheGetValue(session, subdomain, key, &borrowed);
  if (status == KVC_STATUS_OK) {
    if (strlen(borrowed) >= size) {
      status = 1;
    } else {
      strcpy(value, borrowed);
    }
  }
  if (status == KVC_STATUS_OK) status = WrapperKVCacheGetAllSubDomains(session, &list);
  if (status == KVC_STATUS_OK) {
    for (entry = list; *entry != NULL; ++entry) {
      if (strcmp(*entry, subdomain) == 0) listed = 1;
      free(*entry);
    }
    free(list);
    if (!listed) status = 2;
  }
  if (status == KVC_STATUS_OK) {
    status = WrapperKVCacheCloseSession(session, false);
  } else {
    WrapperKVCacheCloseSession(session, false);
  }
  return status;
}
