// The operating system's calls, unchanged, as the default layer.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kvc_platform {
namespace {

FileSystem& systemLayer() {
  static FileSystem layer;
  return layer;
}

std::atomic<FileSystem*>& currentLayer() {
  static std::atomic<FileSystem*> layer{nullptr};
  return layer;
}

}  // namespace

FileSystem::~FileSystem() = default;

int FileSystem::openAt(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}
int FileSystem::close(int fd) { return ::close(fd); }
ssize_t FileSystem::readAt(int fd, void* buffer, size_t length, off_t offset) {
  return ::pread(fd, buffer, length, offset);
}
ssize_t FileSystem::writeAt(int fd, const void* buffer, size_t length, off_t offset) {
  return ::pwrite(fd, buffer, length, offset);
}
int FileSystem::truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSystem::sync(int fd) { return ::fsync(fd); }
int FileSystem::dataSync(int fd) { return ::fdatasync(fd); }
int FileSystem::stat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileSystem::statAt(int folder, const char* name, struct stat* st, int flags) {
  return ::fstatat(folder, name, st, flags);
}
int FileSystem::lock(int fd, int operation) { return ::flock(fd, operation); }
int FileSystem::renameAt(int folder, const char* from, const char* to) {
  return ::renameat(folder, from, folder, to);
}
int FileSystem::unlinkAt(int folder, const char* name, int flags) {
  return ::unlinkat(folder, name, flags);
}
int FileSystem::makeFolderAt(int folder, const char* name, mode_t mode) {
  return ::mkdirat(folder, name, mode);
}
int FileSystem::changeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::controlFlags(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}

int FileSystem::listFolder(int folder, std::vector<std::string>& names) {
  // fdopendir takes over its descriptor, so it gets a copy of its own.
  int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return -1;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    int error = errno;
    ::close(copy);
    errno = error;
    return -1;
  }
  // readdir says "no more entries" and "failed" both with null; only a
  // failure changes errno.
  int error = 0;
  try {
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      names.emplace_back(name);
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

FileSystem& fileSystem() {
  FileSystem* layer = currentLayer().load(std::memory_order_acquire);
  return layer != nullptr ? *layer : systemLayer();
}

FileSystem* setFileSystem(FileSystem* layer) {
  FileSystem* previous = currentLayer().exchange(layer, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &systemLayer();
}

}  // namespace kvc_platform
