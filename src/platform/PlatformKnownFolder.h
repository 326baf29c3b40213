// Platform layer: the store folder chain, validated once per process.
//
// Walking the folder chain (PlatformFolder.h) costs three opens, three
// fstats and two closes besides the store folder's own.  The process keeps
// what its last successful walk found -- the effective user, and for the
// base (followed, as the walk follows it) and for "Orlyn" (not followed) the
// device, inode, type, mode and owner -- and later opens the store folder
// in one step, by its path, not following a link at its last component,
// after checking, with two stats, that nothing the walk looked at changed:
//
//   - the effective user is the one the walk ran as (the trust rule
//     depends on it);
//   - the base and "Orlyn" are each the very entry the walk examined, with
//     the same type, mode and owner;
//   - the store folder opened is the one the walk opened, with the same
//     type, mode and owner (fstat of the new descriptor).
//
// The trust rule looks at nothing else, so when every check passes the
// walk would accept the same folder: a removed, replaced or renamed folder,
// a link put in the place of one, or a changed owner or mode anywhere along
// the chain fails a check.  Then the chain is walked afresh, exactly as
// without the record, and its result (descriptor, or failure with its
// reasons) is what the caller gets.  The walk's findings are kept only when
// the chain looked the same right before and right after it, so a change
// made during the walk is never taken for the state the walk validated; a
// chain where "Orlyn" or "KVCache" is a link (followed under the rule of
// PlatformFolder.h) is never kept, and is walked on every call.  A
// check that cannot be made (a stat failing for lack of memory, an I/O
// error) proves nothing: the call walks, and keeps the old record.
//
// No descriptor is kept between calls: an open folder would stay alive after
// its removal and delay the removal's notice to watchers of the store.
//
// Threads: every caller of the process shares the record; a mutex guards
// only the exchange of the pointer to it (no system call runs under it).
#ifndef KVCACHE_PLATFORM_PLATFORMKNOWNFOLDER_H
#define KVCACHE_PLATFORM_PLATFORMKNOWNFOLDER_H

#include <cstddef>

#include "platform/PlatformFolder.h"

namespace kvc_platform {

// The store folder under base, as openStoreFolder opens it (same access,
// same result, same errors in *error and errno), opened in one step when
// the checks above pass.  The caller closes the descriptor.
int openKnownStoreFolder(const char* base, StoreFolderAccess access, StoreFolderError* error);
// The same, also giving in *longestName (when not null) the longest file
// name the store folder's file system allows, asked once per kept chain
// (fpathconf), or 0 when the chain is not kept (the caller asks the folder).
int openKnownStoreFolderWithNameLimit(const char* base, StoreFolderAccess access,
                                      StoreFolderError* error, size_t* longestName);

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMKNOWNFOLDER_H
