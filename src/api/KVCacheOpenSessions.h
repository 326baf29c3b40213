// The number of sessions the process holds open, kept by the functions that
// create and close sessions, so that the store's base folder is not moved
// under a session that has read from it.  Callable from any thread.
#ifndef KVCACHE_API_OPEN_SESSIONS_H
#define KVCACHE_API_OPEN_SESSIONS_H

namespace kvc_api {

void noteSessionOpened();
void noteSessionClosed();
bool anySessionOpen();

}  // namespace kvc_api

#endif  // KVCACHE_API_OPEN_SESSIONS_H
