/*
 * KVCache for applications: the whole session interface of libKVCache
 * (shared, libKVCache.so) and libKVCacheStatic.a.  Plain C11; usable from
 * C and C++ (include/KVCache.hpp is a C++ layer over it).
 *
 * A session works on a snapshot: the first touch of a subdomain loads its
 * file, later reads answer from memory (also when another process commits
 * meanwhile), and changes stay in the session until it commits.  A commit,
 * or KVCacheRefreshSession for the subdomains the session did not change,
 * lets the next read load the files again.  A commit merges only this session's own changes into
 * what other processes have committed meanwhile, under an exclusive lock
 * on each file, so concurrent writers of different keys never undo each
 * other's work.
 *
 * Statuses: every function returns a KVCacheStatus (0 is success; the
 * constants and their meaning are in KVCacheStatus.h, KVCacheStatusText
 * names each).  Common to every function that takes a session handle: 4
 * for a handle that is null or not a live session (no argument looked at,
 * nothing logged); 5 for a null required pointer and 4 for an empty text
 * (both logged at level 3); 7 when memory runs out.  A failing function
 * hands out nothing the caller must release, and a session stays usable
 * after every failure.  KVCacheLastError tells in words what failed.
 *
 * Threads: the calls of one session run one at a time (each holds the
 * session's mutex), so threads may share a session; separate sessions run
 * in parallel.  A value borrowed from KVCacheGetValue stays valid only until
 * the session's next commit or a change of that key, which another thread
 * sharing the session may make at any moment: threads that share a session
 * read with KVCacheCopyValue.  Closing a session while another thread still
 * uses it is an error of the caller, as for any handle.  A logging
 * callback that calls the session that is logging gets 0xC instead of a
 * deadlock.
 *
 * Processes: a session belongs to the process that created it.  A child of
 * fork() holds a copy of its parent's sessions, with the parent's
 * uncommitted changes, which the parent commits itself: every call of such
 * a copy in the child returns 0xB and logs why, so no change is ever
 * applied twice.  KVCacheCloseSession returns 0xB too and makes the handle
 * invalid in the child without committing or releasing anything (its
 * memory goes with the child); the release functions still free lists and
 * records in the child.  Open new sessions in the child.  Processes meet
 * only through file locks on the store files.
 */
#ifndef KVCACHE_H
#define KVCACHE_H

#include <stdbool.h>
#include <stdint.h>

#include "KVCacheRecords.h"
#include "KVCacheStatus.h"

/* Marks the functions that libKVCache exports. */
#ifndef KVCACHE_API
#if defined(__GNUC__) || defined(__clang__)
#define KVCACHE_API __attribute__((visibility("default")))
#else
#define KVCACHE_API
#endif
#endif

/*
 * The version of these headers, for checks at compile time; the library a
 * program runs with reports its own through KVCacheGetVersion.
 */
#define KVCACHE_VERSION_MAJOR 1
#define KVCACHE_VERSION_MINOR 0
#define KVCACHE_VERSION_PATCH 3

#ifdef __cplusplus
extern "C" {
#endif

/* ---- process-wide settings ------------------------------------------- */

/*
 * Chooses the base folder of the store for the whole process: the store
 * folder becomes DIR/Orlyn/KVCache (created when first needed), in place of
 * the default.  Null or "" restores the default: the folder the environment
 * variable KVCACHE_STORE_ROOT names when it is set and not empty, else the
 * machine's own (/var/lib, so /var/lib/Orlyn/KVCache, on Linux).  The
 * variable is read each time the store is used, through secure_getenv: a
 * set-user-ID or set-group-ID program ignores it.  Meant for tests (a
 * scratch store in a temporary folder: export KVCACHE_STORE_ROOT for a
 * whole test run, and no test can write the machine's store) and for
 * layouts other than the machine's; the kvcache tool's --root does the
 * same as this call and, like it, wins over the variable.  A relative DIR
 * is taken relative to the current directory each time the store is used.
 * Call it before the first session: while any session of the process is
 * open it changes nothing and returns 4, so that no session commits into a
 * store other than the one it read.  The text is copied.
 * Returns 0; 4 a session is open, or DIR is too long for a store path.
 */
KVCACHE_API KVCacheStatus KVCacheSetStoreRoot(const char* dir);

/*
 * Bounds the waits of the process for store files' locks to milliseconds:
 * KVCACHE_DEFAULT_LOCK_TIMEOUT_MS (30 s) until this is called, so that no
 * other user can make a plain program wait without end by holding a lock;
 * 0 waits without a limit.  The bound is a deadline for a whole call, not
 * one per file: the first wait of a call that finds a lock held starts it,
 * and every later wait of the same call ends with it, so a listing, a
 * commit or a read that meets many locked files gives up after about one
 * bound in all.  A wait that runs out fails its part of the call with
 * 0x30C and logs (and KVCacheLastError names) each file another process
 * held locked; a listing leaves such files out, a commit writes the other
 * subdomains and returns 0xA.  The kvcache tool's --timeout sets the same
 * bound for its whole command.
 * Returns 0.
 */
#define KVCACHE_DEFAULT_LOCK_TIMEOUT_MS 30000u
KVCACHE_API KVCacheStatus KVCacheSetLockTimeout(uint32_t milliseconds);

/*
 * Installs the process-wide logging callback (null switches logging off).
 * The callback runs synchronously on the calling thread, also while a
 * commit holds a file lock; its message is valid only during the call.
 * Install it before sessions run on several threads.
 * Returns 0.
 */
KVCACHE_API KVCacheStatus KVCacheSetLoggingMethod(KVCLoggingFunction callback);

/*
 * A short English text for any status ("not found"); never null.  The text
 * is static: do not free it.
 */
KVCACHE_API const char* KVCacheStatusText(KVCacheStatus status);

/*
 * What the last failed call went wrong on, in words: the function, the
 * subdomain and key it was given (never a value), the status and its text,
 * then the call's own words for an argument it refused ("key is empty",
 * "value is null") and the error and warning lines the call logged, which
 * name the file or folder and the system's reason:
 *
 *   KVCacheCommitSession: status 0xA (commit failed for at least one
 *   subdomain): Couldn't open cache doc reference:/srv/s/Orlyn/KVCache/
 *   YXBw.kvc. errno:13-Permission denied.; Could not load and get data from
 *   KVCDocument with SubDomain <app>.
 *
 * The lines are captured whether or not a logging callback is installed.
 * Every failing call of this interface sets the text of the calling thread;
 * a call on a live session also sets the session's.  A successful call
 * changes neither.
 * session: a live session gives its own last failure; null (or a handle
 * that is not a live session) gives the calling thread's, which also covers
 * the calls that take no session, a failed KVCacheCreateSession, a refused
 * handle and the commit of KVCacheCloseSession.  Threads that share a
 * session should ask with null, for their own calls.
 * The text belongs to the library: do not free it.  A session's text stays
 * valid until the next failing call on that session or its close; the
 * thread's until the next failing call on that thread or the thread's end.
 * Never null; "" when nothing has failed yet.
 */
KVCACHE_API const char* KVCacheLastError(KVCacheSessionRef session);

/* ---- sessions --------------------------------------------------------- */

/*
 * Creates a session of the given type (chosen by the client, stored and
 * reported back, never interpreted) and writes its handle to *outSession.
 * The handle belongs to the caller until KVCacheCloseSession, which must be
 * called exactly once.  No store file is read here.  On failure
 * *outSession is null.
 * Returns 0; 5 outSession is null; 7; 3, 0x550 or 0x500..0x5FF the store key
 * cannot be obtained (a machine without a valid machine id).
 */
KVCACHE_API KVCacheStatus KVCacheCreateSession(KVCacheType type, KVCacheSessionRef* outSession);

/*
 * Closes the session, first committing its changes when commit is true
 * (see KVCacheCommitSession).  The handle is invalid afterwards in every
 * case; without commit every uncommitted change is dropped.
 * Returns 0; 4 bad handle; 0xA the commit failed for at least one subdomain
 * (the others are still written).
 */
KVCACHE_API KVCacheStatus KVCacheCloseSession(KVCacheSessionRef session, bool commit);

/*
 * Writes every subdomain this session changed: each file is re-read under
 * an exclusive lock, this session's own changes are applied to what it now
 * holds, and it is rewritten in place; a subdomain the session deleted has
 * its file removed.  Afterwards the session's snapshot is empty whatever
 * happened, so every borrowed value is invalid and the next read loads the
 * files again.  The session stays open.
 * Returns 0; 4 bad handle; 0xA at least one subdomain could not be written
 * or deleted (the others are still written).
 */
KVCACHE_API KVCacheStatus KVCacheCommitSession(KVCacheSessionRef session);

/*
 * Lets the session see what other sessions and processes committed since it
 * read: the snapshot of every subdomain the session has not changed is
 * dropped, so the next read of such a subdomain loads its file again.  A
 * subdomain the session changed (set, deleted, stamped) keeps its whole
 * snapshot -- its own changes and the values it read alongside them -- and
 * its changes still commit, merged into what the file then holds.  Values
 * borrowed from a dropped subdomain are invalid afterwards; those of a kept
 * one stay valid.  Nothing is read or written here.  Typical use: call it
 * after a watcher (KVCacheWatch.h) reports a change, then read again.
 * Returns 0; 4 bad handle.
 */
KVCACHE_API KVCacheStatus KVCacheRefreshSession(KVCacheSessionRef session);

/*
 * Stores into *outIsValid whether the store folder exists and is writable.
 * Returns 0; 4 bad handle; 5 outIsValid is null; 0x31B no store folder;
 * 0x30B the store folder is not writable (*outIsValid is false for both).
 */
KVCACHE_API KVCacheStatus KVCacheIsValid(KVCacheSessionRef session, bool* outIsValid);

/*
 * The library's version: each out-argument is optional (may be null).  The
 * banner is static text: do not free it.
 * Returns 0; 4 bad handle.
 */
KVCACHE_API KVCacheStatus KVCacheGetVersion(KVCacheSessionRef session, int* major, int* minor,
                                            int* micro, const char** banner);

/* The type the session was created with; 0xFFFF for a bad handle. */
KVCACHE_API KVCacheType KVCacheGetSessionType(KVCacheSessionRef session);

/*
 * Sets the time stamp of every subdomain the session holds in memory to
 * now; the files get it with the next commit.
 * Returns 0; 4 bad handle; 0x408 at least one time stamp was not updated.
 */
KVCACHE_API KVCacheStatus KVCacheResetCachedDocumentsTimeStamp(KVCacheSessionRef session);

/* ---- values, keys and subdomains ------------------------------------- */

/*
 * Sets key of subdomain to value in the session (the store changes only
 * with a commit).  A subdomain without a file is created.  Texts are copied.
 * Values are byte strings without NUL; an empty value is refused, and a
 * value made only of white space is kept as it is.
 * Returns 0; 4 bad handle, empty subdomain, key or value, or a subdomain
 * that cannot become a file name; 5; 7; 0x406 the subdomain's file was
 * damaged (it is moved aside; write again to create a new one); the
 * store's read failures (0x3xx, 2) when the file is loaded.
 */
KVCACHE_API KVCacheStatus KVCacheSetValue(KVCacheSessionRef session, const char* subdomain,
                                          const char* key, const char* value);

/*
 * Reads key of subdomain into *outValue.  The value is BORROWED from the
 * session: do not free or modify it; it stays valid until the same key
 * changes or is deleted, the subdomain is deleted, the session commits or
 * the session closes.  Copy it to keep it longer.  *outValue is written
 * only on success.
 * Returns 0; 0x207 no such key (or the subdomain was deleted in this
 * session); 0x301 no such subdomain; 4; 5; 0x406 the file was damaged (it
 * is moved aside); the store's read failures (0x3xx, 2, 7) when the file is
 * loaded.
 */
KVCACHE_API KVCacheStatus KVCacheGetValue(KVCacheSessionRef session, const char* subdomain,
                                          const char* key, const char** outValue);

/*
 * Reads key of subdomain as KVCacheGetValue does, but writes to *outValue a
 * copy OWNED by the caller: it stays valid after commits and after the
 * session closes; release it with free().  *outValue is written only on
 * success.
 * Returns as KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheCopyValue(KVCacheSessionRef session, const char* subdomain,
                                           const char* key, char** outValue);

/*
 * Lists the keys of subdomain, in document order, record keys included.
 * On success *outList receives a null-terminated array of strings OWNED by
 * the caller: release it with KVCacheFreeKVStringList (or free() each
 * string, then the array).
 * Returns 0; 0x207 the subdomain was deleted in this session; 0x301 no such
 * subdomain; 4; 5; 7; read failures as for KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheGetAllKeysFromSubDomain(KVCacheSessionRef session,
                                                         const char* subdomain, char*** outList);

/*
 * Lists every subdomain of the store as this session sees it (its own
 * uncommitted additions and deletions included), sorted byte-wise.  The
 * list is OWNED by the caller, as for KVCacheGetAllKeysFromSubDomain.
 * Returns 0; 4 bad handle; 5; 0x31B no store folder; 0x30B the store folder
 * is not writable; 7.
 */
KVCACHE_API KVCacheStatus KVCacheGetAllSubDomains(KVCacheSessionRef session, char*** outList);

/*
 * Releases a string list from KVCacheGetAllKeysFromSubDomain or
 * KVCacheGetAllSubDomains and sets *list to null.  It needs the handle of
 * an open session; a list stays valid after commits and after its session
 * closes, and one that outlives its session is released with free() on
 * each string, then on the array (which is all this function does).
 * Returns 0; 4 bad handle or *list is null; 8 list is null.
 */
KVCACHE_API KVCacheStatus KVCacheFreeKVStringList(KVCacheSessionRef session, char*** list);

/*
 * Deletes the whole subdomain in the session: the commit removes its file.
 * Its features stay until KVCacheDeleteAllFeaturesFromSubDomain.
 * Returns 0; 0x301 no such subdomain; 0x207 already deleted; 4; 5; read
 * failures as for KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheDeleteSubDomain(KVCacheSessionRef session, const char* subdomain);

/*
 * Deletes one key in the session.  Deleting the last key deletes the
 * subdomain for the session; the commit then removes only the keys this
 * session deleted, so keys others committed meanwhile survive.
 * Returns 0; 0x207 no such key (or the subdomain was deleted in this
 * session); 0x301 no such subdomain; 4; 5; read failures as for
 * KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheDeleteKeyInSubDomain(KVCacheSessionRef session,
                                                      const char* subdomain, const char* key);

/* ---- typed records (see KVCacheRecords.h for the structures) ---------- */

/*
 * Reads the radava data of subdomain into *outData, overwriting it without
 * releasing what it held (pass a zeroed structure, or one freed with
 * KVCacheFreeRadavaData).  Its texts are heap copies OWNED by the caller:
 * release them with KVCacheFreeRadavaData.
 * When the stored record cannot be read (2, 3) *outData is left all zero
 * and null; other failures leave it untouched.
 * Returns 0; 0x207 the subdomain holds no radava data; 0x301 no such
 * subdomain; 2 the stored record cannot be used; 3; 4; 5; 7; read failures
 * as for KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheGetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                               KVCRadavaData* outData);

/*
 * Stores the radava data under subdomain in the session (replacing any);
 * the texts are copied, the structure stays the caller's.  The four texts
 * marked required must be non-empty.
 * Returns 0; 4 bad handle, empty subdomain or a record that breaks its
 * rules; 5; 7; as KVCacheSetValue for the subdomain's file.
 */
KVCACHE_API KVCacheStatus KVCacheSetRadavaData(KVCacheSessionRef session, const char* subdomain,
                                               const KVCRadavaData* data);

/*
 * Releases the texts the library placed into *data and sets those pointers
 * to null; the structure itself stays the caller's.
 * Returns 0; 4 bad handle; 5 data is null.
 */
KVCACHE_API KVCacheStatus KVCacheFreeRadavaData(KVCacheSessionRef session, KVCRadavaData* data);

/*
 * Deletes the radava data of subdomain in the session.
 * Returns as KVCacheDeleteKeyInSubDomain.
 */
KVCACHE_API KVCacheStatus KVCacheDeleteRadavaData(KVCacheSessionRef session, const char* subdomain);

/*
 * Stores the installer product info under subdomain in the session
 * (replacing any).  The structure holds no pointers and stays the caller's;
 * the library does not change it.
 * Returns 0; 4; 5; 7; as KVCacheSetValue for the subdomain's file.
 */
KVCACHE_API KVCacheStatus KVCacheSetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                                  asnInst_InstallerProductInfo* info);

/*
 * Reads the installer product info of subdomain into *outInfo (a plain
 * value: nothing to release).
 * Returns 0; 0x207 the subdomain holds none; 0x301 no such subdomain; 2 or
 * 0x405 the stored record cannot be used; 4; 5; 7; read failures as for
 * KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheGetASNRadavaData(KVCacheSessionRef session, const char* subdomain,
                                                  asnInst_InstallerProductInfo* outInfo);

/*
 * Deletes the installer product info of subdomain in the session.
 * Returns as KVCacheDeleteKeyInSubDomain.
 */
KVCACHE_API KVCacheStatus KVCacheDeleteASNRadavaData(KVCacheSessionRef session,
                                                     const char* subdomain);

/* ---- features ---------------------------------------------------------- */
/*
 * The features of every subdomain live in the store's features document,
 * apart from the subdomain's own file; deleting a subdomain leaves them.
 */

/*
 * Reads the feature list of subdomain into *outFeatures (null or empty
 * subdomain: the features of every subdomain in one list), overwriting it
 * without releasing what it held.  The array, every record and every id are
 * OWNED by the caller: release them with KVCacheFreeFeatures.
 * Returns 0; 0x207 the subdomain has no features; 0x301 no subdomain has
 * any; 0x405 a stored feature has no status; 4; 5; 7; read failures as for
 * KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheGetFeatures(KVCacheSessionRef session, const char* subdomain,
                                             KVCFeatures* outFeatures);

/*
 * Replaces the feature list of subdomain in the session.  Every record needs
 * a non-empty id; ids are copied and the list stays the caller's.
 * Returns 0; 4 bad handle, empty subdomain or an unusable list; 5; 7; as
 * KVCacheSetValue for the features document.
 */
KVCACHE_API KVCacheStatus KVCacheSetFeatures(KVCacheSessionRef session, const char* subdomain,
                                             const KVCFeatures* features);

/*
 * Reads the status of one feature (the first record with that id).
 * Returns 0; 0x207 no such feature; 0x301 no subdomain has features; 0x405;
 * 4; 5; read failures as for KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheGetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                                  const char* featureID, int32_t* outStatus);

/*
 * Sets the status of one feature in the session, adding it when missing.
 * The id is copied.
 * Returns 0; 4; 5; 7; as KVCacheSetValue for the features document.
 */
KVCACHE_API KVCacheStatus KVCacheSetFeatureStatus(KVCacheSessionRef session, const char* subdomain,
                                                  const char* featureID, int32_t status);

/*
 * Deletes every feature of subdomain in the session.
 * Returns 0; 0x207 the subdomain has no features; 0x301 no subdomain has
 * any; 4; 5; read failures as for KVCacheGetValue.
 */
KVCACHE_API KVCacheStatus KVCacheDeleteAllFeaturesFromSubDomain(KVCacheSessionRef session,
                                                                const char* subdomain);

/*
 * Releases what the library placed into *features (the ids, the records
 * and the array) and sets featureList to null; the structure itself stays
 * the caller's.
 * Returns 0; 4 bad handle; 5 features is null.
 */
KVCACHE_API KVCacheStatus KVCacheFreeFeatures(KVCacheSessionRef session, KVCFeatures* features);

#ifdef __cplusplus
}
#endif

#endif /* KVCACHE_H */
