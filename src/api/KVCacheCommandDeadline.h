// For a program that runs one command in one session (the kvcache tool):
// the lock waits of every later call of the session share one bound, the
// process-wide lock timeout, instead of one bound per call, so that the
// whole command gives up within about one timeout however many files it
// finds locked.  Not part of the public interface.
#ifndef KVCACHE_API_COMMAND_DEADLINE_H
#define KVCACHE_API_COMMAND_DEADLINE_H

#include "KVCacheStatus.h"

namespace kvc_api {

// Call right after creating the session.  0; as any session function for a
// bad or inherited handle.
KVCacheStatus shareLockDeadlineAcrossCalls(KVCacheSessionRef session);

}  // namespace kvc_api

#endif  // KVCACHE_API_COMMAND_DEADLINE_H
