// Where the tool's store is, and whether it exists yet.
#include "StoreLocation.h"

#include "api/KVCacheSessionInterface.h"
#include "api/KVCacheToolSupport.h"

namespace kvtool {
namespace {

// True when path names a folder (or a link to one).
bool isFolder(const std::string& path) { return kvc_tool::pathExists(path + "/."); }

}  // namespace

bool useRoot(const std::string& dir) {
  return KVCacheSetStoreRoot(dir.empty() ? nullptr : dir.c_str()) == KVC_STATUS_OK;
}

// The library's own choice of the base folder, so that the tool and the
// library always agree (--root, else KVCACHE_STORE_ROOT, else the
// machine-wide folder).
std::string storeFolderPath() {
  std::string base;
  kvc_tool::storeBaseFolder(base);
  return base + "/Orlyn/KVCache";
}

bool storeExists() { return isFolder(storeFolderPath()); }

}  // namespace kvtool
