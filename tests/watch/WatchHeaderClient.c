/*
 * A client of the watcher header written in plain C: it must compile as C11
 * with -pedantic-errors.  The watcher tests call it.
 */
#include <stdlib.h>
#include <string.h>

#include "KVCacheWatch.h"

/* The change bits are distinct and usable in constant expressions. */
typedef char kvc_watch_bits_distinct[(KVC_WATCH_VALUES | KVC_WATCH_FEATURES | KVC_WATCH_RECORDS |
                                      KVC_WATCH_DELETED) == 0xF
                                         ? 1
                                         : -1];

/*
 * Watches only subdomain, calls change (which changes the store), waits up
 * to timeoutMs for a change and stores its bits in *what (0 when none came).
 * Returns 0, or the first failing status.
 */
KVCacheStatus kvc_c_watch_once(const char* subdomain, int32_t timeoutMs, void (*change)(void),
                               uint32_t* what) {
  const char* only[2];
  KVCacheWatcherRef watcher = NULL;
  KVCWatchChange* changes = NULL;
  size_t count = 0;
  size_t i;
  int ready = 0;
  KVCacheStatus status;
  only[0] = subdomain;
  only[1] = NULL;
  *what = 0;
  status = KVCacheWatcherCreate(only, 0, &watcher);
  if (status != KVC_STATUS_OK) return status;
  change();
  status = KVCacheWatcherWait(watcher, timeoutMs, &ready);
  if (status == KVC_STATUS_OK && ready)
    status = KVCacheWatcherReadChanges(watcher, &changes, &count);
  for (i = 0; status == KVC_STATUS_OK && i < count; ++i) {
    if (strcmp(changes[i].subdomain, subdomain) == 0) *what |= changes[i].what;
  }
  KVCacheWatcherFreeChanges(changes, count);
  KVCacheWatcherClose(watcher);
  return status;
}
