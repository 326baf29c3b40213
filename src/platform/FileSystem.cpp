// The operating system's calls, unchanged, as the default layer (stat and
// statAt without the times where the system allows it).
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kvc_platform {
namespace {

// The layer is built on the first call, and the language makes that initialization safe when
// several threads arrive at once.
FileSystem& systemLayer() {
  static FileSystem layer;
  return layer;
}

// Null stands for "no replacement", so fileSystem() works before anyone has called setFileSystem.
std::atomic<FileSystem*>& currentLayer() {
  static std::atomic<FileSystem*> layer{nullptr};
  return layer;
}

#ifdef STATX_TYPE
// Differs from 0 and -1, the two results that stat and statAt hand on to their callers as final.
constexpr int kNoStatx = -2;

// What stat fills in but the times, which are not asked for (and left
// zero), so that the file's next write keeps its coarse time stamp.
// kNoStatx when the kernel or a sandbox has no statx.
int statWithoutTimes(int folder, const char* name, int flags, struct stat* st) {
  struct statx sx;
  constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                             STATX_INO | STATX_SIZE | STATX_BLOCKS;
  // Any other error, such as ENOENT, comes back as -1 with statx's errno, just as fstatat would
  // report it.
  if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, kMask, &sx) != 0)
    return errno == ENOSYS || errno == EPERM ? kNoStatx : -1;
  // Clears the fields that are not copied below, the three times among them, so that no stack
  // garbage reaches the caller.
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = static_cast<ino_t>(sx.stx_ino);
  st->st_mode = static_cast<mode_t>(sx.stx_mode);
  st->st_nlink = static_cast<nlink_t>(sx.stx_nlink);
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  return 0;
}
#endif

}  // namespace

FileSystem::~FileSystem() = default;

int FileSystem::openAt(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}
int FileSystem::close(int fd) { return ::close(fd); }
// One attempt only: short counts and EINTR pass through, and the readAt and writeAt functions of
// PlatformFile.cpp do the looping.
ssize_t FileSystem::readAt(int fd, void* buffer, size_t length, off_t offset) {
  return ::pread(fd, buffer, length, offset);
}
ssize_t FileSystem::writeAt(int fd, const void* buffer, size_t length, off_t offset) {
  return ::pwrite(fd, buffer, length, offset);
}
int FileSystem::truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSystem::sync(int fd) { return ::fsync(fd); }
int FileSystem::dataSync(int fd) { return ::fdatasync(fd); }
int FileSystem::stat(int fd, struct stat* st, StatTimes times) {
#ifdef STATX_TYPE
  if (times == StatTimes::Skipped) {
    // AT_EMPTY_PATH makes statx describe the open descriptor itself instead of an entry looked up
    // in a folder.
    int result = statWithoutTimes(fd, "", AT_EMPTY_PATH, st);
    // Success and real failures both end here; only kNoStatx falls through to fstat, which fills
    // in the times as well.
    if (result != kNoStatx) return result;
  }
#else
  (void)times;
#endif
  return ::fstat(fd, st);
}
int FileSystem::statAt(int folder, const char* name, struct stat* st, int flags, StatTimes times) {
#ifdef STATX_TYPE
  if (times == StatTimes::Skipped) {
    int result = statWithoutTimes(folder, name, flags, st);
    if (result != kNoStatx) return result;
  }
#else
  (void)times;
#endif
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
    // A failed fdopendir leaves the descriptor with its caller, so it is closed here; errno is
    // saved because close may overwrite it.
    int error = errno;
    ::close(copy);
    errno = error;
    return -1;
  }
  // readdir says "no more entries" and "failed" both with null; only a
  // failure changes errno.
  int error = 0;
  // Growing names can throw when memory runs out; the stream must be closed before the exception
  // travels on.
  try {
    for (;;) {
      // Reset in every round, because storing the previous name may have left errno set, and the
      // end of the folder would then pass for a failure.
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // Copies the name, since readdir may reuse its entry at the next call. Names gathered before
      // a failure stay in the list.
      names.emplace_back(name);
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  if (error != 0) {
    // Set only after closedir, which may change errno itself.
    errno = error;
    return -1;
  }
  return 0;
}

FileSystem& fileSystem() {
  // Pairs with the exchange in setFileSystem: a thread that sees the new pointer also sees the
  // object behind it fully built.
  FileSystem* layer = currentLayer().load(std::memory_order_acquire);
  return layer != nullptr ? *layer : systemLayer();
}

FileSystem* setFileSystem(FileSystem* layer) {
  FileSystem* previous = currentLayer().exchange(layer, std::memory_order_acq_rel);
  // Never null, so the result can be passed back as it is: with layers A and then B in place,
  // ending B restores A, and ending A restores the system's.
  return previous != nullptr ? previous : &systemLayer();
}

}  // namespace kvc_platform
