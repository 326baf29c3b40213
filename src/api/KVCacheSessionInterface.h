// The session interface inside the library: the functions declared in the
// public header KVCache.h (exported from libKVCache, never from
// libKVCacheWrapper) and the four exported functions of KVCacheWrapper.h.
// Each session function (all but KVCacheCreateSession and the process-wide
// settings and texts) first checks the handle -- KVC_STATUS_INVALID_ARGUMENT
// for a handle that is null or not a live session (0xFFFF for
// KVCacheGetSessionType), with no message and no argument looked at -- and
// then forwards every other argument unchanged to one method of the session
// and returns its result unchanged.
// The ownership rule of each function stands next to it in KVCache.h.
#ifndef KVCACHE_API_SESSION_INTERFACE_H
#define KVCACHE_API_SESSION_INTERFACE_H

#include "KVCache.h"
#include "KVCacheRecords.h"
#include "KVCacheStatus.h"
#include "KVCacheWrapper.h"

#endif  // KVCACHE_API_SESSION_INTERFACE_H
