/*
 * KVCache watcher: learn of committed changes to subdomains as they happen,
 * without polling the store.  Plain C (C11 and C++17).
 *
 *   KVCacheWatcherRef w;
 *   const char* const only[] = {"app", NULL};
 *   if (KVCacheWatcherCreate(only, 0, &w) == 0) {
 *     int ready = 0;
 *     while (KVCacheWatcherWait(w, -1, &ready) == 0) {
 *       KVCWatchChange* changes;
 *       size_t count;
 *       if (KVCacheWatcherReadChanges(w, &changes, &count) != 0) break;
 *       for (size_t i = 0; i < count; ++i) react(changes[i].subdomain, changes[i].what);
 *       KVCacheWatcherFreeChanges(changes, count);
 *     }
 *     KVCacheWatcherClose(w);
 *   }
 *
 * What is reported: only committed states.  After the store folder reports
 * a change, the watcher reads the changed store file through the library's
 * locked read (which waits while a commit holds the file) and compares it
 * with what it read before; a session that closes without committing, a
 * journal or a half-written file is never reported.  A program that reads
 * the subdomain on a report sees the new state (or a later one).
 *
 * Bursts coalesce: changes gather per subdomain until they are read, so a
 * subdomain appears at most once per KVCacheWatcherReadChanges, with the
 * bits of every change since the last call.  Nothing that changed is left
 * out, but a value changed and changed back before the watcher looked may
 * not be reported.
 *
 * Features: the features of all subdomains share one document; a change of
 * one subdomain's features is reported for that subdomain only.
 *
 * The store folder need not exist when the watcher is made: it is waited
 * for, and its subdomains are reported once it appears.  The store folder is
 * the one of the process when the watcher is made (see KVCacheSetStoreRoot),
 * reached exactly as sessions reach it: links are followed only where
 * sessions follow them, and a store file that cannot be read when the
 * watcher is made does not hide the first commit after it.
 *
 * Methods: inotify on Linux, kqueue on macOS; where they cannot be had (the
 * inotify watch limit, a file system without events) or when
 * KVC_WATCH_OPTION_POLL is given, the store folder is scanned every
 * KVC_WATCH_POLL_INTERVAL_MS milliseconds with fstatat.
 *
 * Exported by libKVCache and libKVCacheStatic.a.
 *
 * Locks: reading a changed file waits, like every read of the library, while
 * a commit holds the file's lock (at most the bound of KVCacheSetLockTimeout;
 * a file still locked then is read again later).  So KVCacheWatcherWait can
 * return later than its timeout, and KVCacheWatcherReadChanges, which never
 * waits for events, can wait on a lock.
 *
 * Threads: a watcher is used by one thread at a time.  Different watchers
 * are independent.  Every function returns a KVCacheStatus; 4 for a watcher
 * handle that is null or not a live watcher.
 */
#ifndef KVCACHE_WATCH_H
#define KVCACHE_WATCH_H

#include <stddef.h>
#include <stdint.h>

#include "KVCache.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An open watcher; opaque. */
typedef struct KVCacheWatcherObject* KVCacheWatcherRef;

/* What changed in a subdomain: a combination of these bits. */
#define KVC_WATCH_VALUES 0x1u   /* plain values were added, changed or removed */
#define KVC_WATCH_FEATURES 0x2u /* its features (in the features document) changed */
#define KVC_WATCH_RECORDS 0x4u  /* its typed records ("__radava__", "__asn_prod_info__") changed */
#define KVC_WATCH_DELETED 0x8u  /* its store file was removed (its features may remain) */

/* Options of KVCacheWatcherCreate. */
#define KVC_WATCH_OPTION_POLL 0x1u /* scan the store folder, even where events can be had */

/* The scan interval of the polling method, in milliseconds. */
#define KVC_WATCH_POLL_INTERVAL_MS 200

/* One changed subdomain. */
typedef struct KVCWatchChange {
  char* subdomain; /* NUL-terminated; owned by the array (KVCacheWatcherFreeChanges) */
  uint32_t what;   /* KVC_WATCH_* bits */
} KVCWatchChange;

/*
 * Makes a watcher.  subdomains: a NULL-terminated array of the subdomains
 * to report; NULL or an empty array for every subdomain.  options: KVC_WATCH_OPTION_* bits.
 * Reads the current state of the watched subdomains (waiting on any lock a
 * commit holds).  0, with *outWatcher set; 5 when outWatcher is null; 4 for
 * an empty or reserved subdomain id, or an unknown option bit; 7 out of
 * memory; 0x5xx no store key; 0x30C a folder on the way to the store
 * folder is refused as sessions refuse it (a link another user could have
 * planted, a folder another user controls; logged); 2 the store folder
 * cannot be watched at all.
 */
KVCACHE_API KVCacheStatus KVCacheWatcherCreate(const char* const* subdomains, uint32_t options,
                                               KVCacheWatcherRef* outWatcher);

/*
 * The descriptor for an event loop (poll, epoll, GLib, libuv, asio): it
 * becomes readable when something may have changed; then call
 * KVCacheWatcherReadChanges, which may return no change (a commit that left
 * the subdomains as they were).  Owned by the watcher: do not read or close
 * it.  The same descriptor for the life of the watcher.
 */
KVCACHE_API KVCacheStatus KVCacheWatcherFd(KVCacheWatcherRef watcher, int* outFd);

/*
 * Waits until a change is ready to be read, at most timeoutMilliseconds
 * (negative: without limit; 0: only look).  *outReady is 1 when
 * KVCacheWatcherReadChanges will return a change, 0 when the time ran out
 * or a signal interrupted the wait (so a program can act on its signals).
 * 0; 4; 5 when outReady is null; 2 when waiting failed.
 */
KVCACHE_API KVCacheStatus KVCacheWatcherWait(KVCacheWatcherRef watcher, int32_t timeoutMilliseconds,
                                             int* outReady);

/*
 * Takes what changed since the last call, without blocking: *outChanges
 * becomes an array of *outCount entries in byte-wise order of their
 * subdomains (NULL and 0 when nothing changed).  Release it with
 * KVCacheWatcherFreeChanges.  0; 4; 5 for a null out pointer; 7 out of
 * memory (the changes stay for the next call).
 */
KVCACHE_API KVCacheStatus KVCacheWatcherReadChanges(KVCacheWatcherRef watcher,
                                                    KVCWatchChange** outChanges, size_t* outCount);

/* Releases an array from KVCacheWatcherReadChanges (NULL is accepted).  0. */
KVCACHE_API KVCacheStatus KVCacheWatcherFreeChanges(KVCWatchChange* changes, size_t count);

/* *outPolling is 1 when the watcher scans the folder, 0 when it gets events. */
KVCACHE_API KVCacheStatus KVCacheWatcherIsPolling(KVCacheWatcherRef watcher, int* outPolling);

/* Closes the watcher and its descriptor; the handle is invalid afterwards.
 * Changes not read are dropped.  0 or 4. */
KVCACHE_API KVCacheStatus KVCacheWatcherClose(KVCacheWatcherRef watcher);

#ifdef __cplusplus
}
#endif

#endif /* KVCACHE_WATCH_H */
