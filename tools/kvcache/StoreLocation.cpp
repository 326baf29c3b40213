// Where the tool's store is, and whether it exists yet.
#include "StoreLocation.h"

#include <vector>

#include "ToolOutput.h"
#include "api/KVCacheSessionInterface.h"
#include "platform/PlatformPaths.h"

namespace kvtool {
namespace {

#ifdef __APPLE__
constexpr const char kMachineFolder[] = "/Library/Application Support";
#else
constexpr const char kMachineFolder[] = "/var/lib";
#endif

std::string g_root;

// True when path names a folder (or a link to one); errno tells why not.
bool isFolder(const std::string& path) { return kvc_platform::pathExists((path + "/.").c_str()); }

std::string reason() { return kvc_platform::errorText(kvc_platform::lastError()); }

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

std::string storeFolderProblem() {
  const std::string folder = storeFolderPath();
  // Every folder of the path, from the top: "/a", "/a/b", ...
  std::vector<std::string> chain;
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    chain.push_back(folder.substr(0, slash));
  }
  chain.push_back(folder);
  std::string parent = folder[0] == '/' ? "/" : ".";
  for (const std::string& path : chain) {
    if (path.empty() || path == ".") continue;
    if (!kvc_platform::pathExists(path.c_str())) {
      std::string text = "the store folder " + quoted(folder) + " does not exist, and " +
                         quoted(path) + " cannot be made in " + quoted(parent);
      if (!kvc_platform::pathWritable(parent.c_str())) text += ": " + reason();
      return text;
    }
    if (!isFolder(path)) return quoted(path) + " is in the store folder's path: " + reason();
    parent = path;
  }
  if (!kvc_platform::pathWritable(folder.c_str())) {
    return "the store folder " + quoted(folder) + " cannot be written: " + reason();
  }
  return "";
}

}  // namespace kvtool
