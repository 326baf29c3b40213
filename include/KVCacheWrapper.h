/*
 * KVCache: a machine-wide store of named groups ("subdomains") of string
 * key/value pairs, shared by every process and user of the machine.
 *
 * This is the whole public interface of libKVCacheWrapper: four functions.
 * Usable from C and C++.  Every function returns a KVCacheStatus (0 is
 * success; see KVCacheStatus.h for every code).
 *
 * Ownership:
 *  - The session handle belongs to the caller from a successful
 *    WrapperKVCacheCreateSession until WrapperKVCacheCloseSession, which
 *    destroys the session.  Never pass a handle again after closing it.
 *  - A value returned by WrapperKVCacheGetValue is borrowed from the
 *    session: do not free or modify it.  It stays valid until the session
 *    commits or is closed.  Copy it to keep it longer.
 *  - The subdomain list returned by WrapperKVCacheGetAllSubDomains belongs
 *    to the caller.  The array and every string in it are allocated with
 *    malloc(): free() each string, then free() the array.  (The library's
 *    own release of string lists does exactly this.)
 *  - Statuses, the session type and the log level are plain integers; no
 *    library memory is handed out besides the handle, borrowed values and
 *    the subdomain list.
 *
 * Threads: a session is used by one thread at a time; separate sessions may
 * be used on separate threads.  Processes coordinate through file locks on
 * the store files.
 */
#ifndef KVCACHE_WRAPPER_H
#define KVCACHE_WRAPPER_H

#include <stdbool.h>

#include "KVCacheStatus.h"

/* Marks the four functions that the shared library exports. */
#if defined(__GNUC__) || defined(__clang__)
#define KVCACHE_EXPORT __attribute__((visibility("default")))
#else
#define KVCACHE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Creates a session of the given (client-defined) type and writes its handle
 * to *outSession.  No store file is read here.  On failure *outSession is
 * null.
 * Returns 0; 5 outSession is null; 7 out of memory; 3, 0x550 or
 * 0x500..0x5FF when the store key cannot be obtained.
 */
KVCACHE_EXPORT KVCacheStatus WrapperKVCacheCreateSession(KVCacheType type,
                                                         KVCacheSessionRef* outSession);

/*
 * Reads the value of key in subdomain into *outValue (borrowed, see above).
 * The first read of a subdomain loads its file; later reads in the same
 * session answer from that snapshot until the session commits.
 * Returns 0; 0x207 no such key (or the subdomain was deleted in this
 * session); 0x301 no such subdomain; 4 bad handle or empty argument; 5 null
 * argument; 0x406 the subdomain's file was damaged (it is moved aside);
 * other store statuses (0x3xx, 2, 7) when the file cannot be read.
 * *outValue is written only on success.
 */
KVCACHE_EXPORT KVCacheStatus WrapperKVCacheGetValue(KVCacheSessionRef session,
                                                    const char* subdomain, const char* key,
                                                    const char** outValue);

/*
 * Lists every subdomain of the store, as this session sees it, sorted
 * byte-wise.  On success *outList receives a null-terminated array of
 * strings owned by the caller (free each string, then the array); on
 * failure *outList is left as it was.
 * Returns 0; 4 bad handle; 5 null argument; 0x31B store folder missing;
 * 0x30B store folder not writable; 7 out of memory.
 */
KVCACHE_EXPORT KVCacheStatus WrapperKVCacheGetAllSubDomains(KVCacheSessionRef session,
                                                            char*** outList);

/*
 * Closes the session, first committing its changes when commit is true.
 * The handle is invalid afterwards in every case; without commit every
 * change of the session is dropped.
 * Returns 0; 4 bad handle; 0xA the commit failed for at least one subdomain
 * (the others are still written).
 */
KVCACHE_EXPORT KVCacheStatus WrapperKVCacheCloseSession(KVCacheSessionRef session, bool commit);

#ifdef __cplusplus
}
#endif

#endif /* KVCACHE_WRAPPER_H */
