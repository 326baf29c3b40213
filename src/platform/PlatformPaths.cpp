// POSIX implementation of the path half of the platform layer.
//
// The machine-wide application-support folder is /var/lib on Linux and
// /Library/Application Support on macOS.  The environment variable
// KVCACHE_STORE_ROOT replaces it (read at every use, through secure_getenv,
// so that set-user-ID programs ignore it), and a process-wide override (set
// by KVCacheSetStoreRoot, the tests and the command-line tool's --root)
// replaces both; the override is a copy held under a mutex, so it may be
// changed between test cases while no session is running.
#include "platform/PlatformPaths.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace kvc_platform {
namespace {

#ifdef __APPLE__
constexpr const char* kPlatformCommonFilesDir = "/Library/Application Support";
#else
constexpr const char* kPlatformCommonFilesDir = "/var/lib";
#endif

constexpr mode_t kCommonFilesDirMode = 0755;
constexpr const char kStoreRootVariable[] = "KVCACHE_STORE_ROOT";

std::mutex& overrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& overrideDir() {
  static std::string dir;
  return dir;
}

// The environment's choice of the store root, or null.  A set-user-ID or
// set-group-ID program ignores it: whoever started the program must not
// choose where it writes.
const char* environmentStoreRoot() {
#ifdef __APPLE__
  const char* dir = ::issetugid() ? nullptr : std::getenv(kStoreRootVariable);
#else
  const char* dir = ::secure_getenv(kStoreRootVariable);
#endif
  return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

std::string currentCommonFilesDir() {
  std::lock_guard<std::mutex> lock(overrideMutex());
  const std::string& dir = overrideDir();
  if (!dir.empty()) return dir;
  const char* fromEnvironment = environmentStoreRoot();
  return std::string(fromEnvironment != nullptr ? fromEnvironment : kPlatformCommonFilesDir);
}

// strerror_r comes in two shapes (XSI returns int and fills the buffer, GNU
// returns the text, which may or may not be the buffer); accept both.
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerrorResult(const char* result, const char*) { return result; }

}  // namespace

bool commonFilesDir(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  std::string dir;
  try {
    dir = currentCommonFilesDir();
  } catch (...) {
    return false;
  }
  if (dir.size() + 1 > size) return false;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (::mkdir(dir.c_str(), kCommonFilesDirMode) != 0 && errno != EEXIST) return false;
    if (::stat(dir.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return true;
}

bool commonFilesDirPath(std::string& path) {
  try {
    path = currentCommonFilesDir();
  } catch (...) {
    return false;
  }
  return !path.empty();
}

void setCommonFilesDirOverride(const char* dir) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  try {
    overrideDir().assign(dir != nullptr ? dir : "");
  } catch (...) {
    overrideDir().clear();  // out of memory: fall back to the platform folder
  }
}

bool pathExists(const char* path) { return path != nullptr && ::access(path, F_OK) == 0; }

bool pathReadable(const char* path) { return path != nullptr && ::access(path, R_OK) == 0; }

bool pathWritable(const char* path) { return path != nullptr && ::access(path, W_OK) == 0; }

int makeDirectory(const char* path, unsigned mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return ::mkdir(path, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int changeMode(const char* path, unsigned mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return ::chmod(path, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int removeFile(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return ::unlink(path) == 0 ? 0 : -1;
}

const char* errorText(int error) {
  thread_local char buffer[256];
  const char* text = strerrorResult(::strerror_r(error, buffer, sizeof buffer), buffer);
  return text != nullptr ? text : "Unknown error";
}

int lastError() { return errno; }

void splitParent(const std::string& path, std::string& parent, std::string& name) {
  std::string whole = path;
  while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
  size_t slash = whole.rfind('/');
  parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : whole.substr(0, slash));
  name = slash == std::string::npos ? whole : whole.substr(slash + 1);
}

}  // namespace kvc_platform
