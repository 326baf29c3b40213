// Where the tool's store is, and whether it exists yet.
//
// The store folder is BASE/Orlyn/KVCache, BASE being --root DIR, else the
// folder KVCACHE_STORE_ROOT names, else the machine-wide folder.  The read-only commands ask
// storeExists() first and answer as for an empty store when it says no, so that they never create
// a folder (opening the store through a session creates the missing
// folders of the path).  Used from the tool's single thread only.
#ifndef KVCACHE_TOOLS_STORELOCATION_H
#define KVCACHE_TOOLS_STORELOCATION_H

#include <string>

namespace kvtool {

// Makes dir the base folder for this process and for the library; call
// before the first session.  False when the library refuses it (too long).
bool useRoot(const std::string& dir);

// BASE/Orlyn/KVCache.
std::string storeFolderPath();
// True when the store folder exists as a folder.  Creates nothing.
bool storeExists();
}  // namespace kvtool

#endif  // KVCACHE_TOOLS_STORELOCATION_H
