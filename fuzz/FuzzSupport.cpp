/*
 * Gives fuzz targets their process setup, a store object and a scratch folder on disk. The store
 * and the folder are both made on first use and then reused. The folder code keeps its paths in
 * two globals, which the exit handler reads to delete the files and then the directories. Setup
 * failures abort, except that a machine without sessions gets a message and exit code 1.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/KVCacheSessionInterface.h"
#include "support/ovu.h"

namespace kvcfuzz {

const char* const kFuzzKey = "0123456789abcdef0123456789abcdef";

namespace {

size_t g_logged = 0;

void readMessage(KVCLogLevel level, const char* message) {
  // strlen walks the message up to its NUL, so a sanitizer sees every byte of it being read.
  g_logged += static_cast<size_t>(level) + std::strlen(message);
}

}  // namespace

void setUpProcess() {
  TiXmlBase::SetCondenseWhiteSpace(false);
  KVCacheSetLoggingMethod(readMessage);
}

void requireSessions() {
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != 0) {
    std::fprintf(stderr, "no session: the store key needs the machine id (/etc/machine-id)\n");
    std::exit(1);
  }
  KVCacheCloseSession(session, false);
}

FixedKeyStore& fuzzStore() {
  static FixedKeyStore* store = [] {
    auto* made = new FixedKeyStore();
    if (made->initialize() != 0) std::abort();
    return made;
  }();
  return *store;
}

namespace {

// Both live until the process ends (never destroyed: the exit handler below
// still needs them).
std::string* g_root = nullptr;
std::string* g_folder = nullptr;

// Removes the temporary root when the process ends normally.
void removeRoot() {
  // rmdir removes only empty directories, so files go first, then folders from the innermost
  // outwards.
  emptyStoreFolder();
  ::rmdir(g_folder->c_str());
  ::rmdir((*g_root + "/Orlyn").c_str());
  ::rmdir(g_root->c_str());
}

}  // namespace

const std::string& fuzzStoreFolder() {
  if (g_folder == nullptr) {
    // Must be a writable array: mkdtemp replaces the X's in place.
    char root[] = "/tmp/kvcache-fuzz-XXXXXX";
    if (::mkdtemp(root) == nullptr) std::abort();
    ovu_set_common_files_dir(root);
    g_root = new std::string(root);
    g_folder = new std::string(*g_root + "/Orlyn/KVCache");
    if (::mkdir((*g_root + "/Orlyn").c_str(), 0755) != 0 || ::mkdir(g_folder->c_str(), 0777) != 0)
      std::abort();
    // Registered once, after both globals are set, because removeRoot dereferences them.
    std::atexit(removeRoot);
  }
  return *g_folder;
}

void emptyStoreFolder() {
  const std::string& folder = fuzzStoreFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ::unlink((folder + "/" + entry->d_name).c_str());
  }
  ::closedir(dir);
}

void writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t count = ::write(fd, data + done, size - done);
    // Short writes continue: 4 of 10 bytes written leaves 6 from data + 4. Zero aborts too,
    // otherwise the loop could spin.
    if (count <= 0) std::abort();
    done += static_cast<size_t>(count);
  }
  ::close(fd);
}

}  // namespace kvcfuzz
