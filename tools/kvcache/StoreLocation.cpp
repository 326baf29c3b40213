// Where the tool's store is, and whether it exists yet.
#include "StoreLocation.h"

#include "api/KVCacheSessionInterface.h"
#include "api/KVCacheToolSupport.h"

namespace kvtool {
namespace {

#ifdef __APPLE__
constexpr const char kMachineFolder[] = "/Library/Application Support";
#else
constexpr const char kMachineFolder[] = "/var/lib";
#endif

std::string g_root;

// True when path names a folder (or a link to one).
bool isFolder(const std::string& path) { return kvc_tool::pathExists(path + "/."); }

}  // namespace

bool useRoot(const std::string& dir) {
  if (KVCacheSetStoreRoot(dir.empty() ? nullptr : dir.c_str()) != KVC_STATUS_OK) return false;
  g_root = dir;
  return true;
}

std::string storeFolderPath() {
  return (g_root.empty() ? std::string(kMachineFolder) : g_root) + "/Orlyn/KVCache";
}

bool storeExists() { return isFolder(storeFolderPath()); }

}  // namespace kvtool
