// POSIX implementation of the store-file half of the platform layer.
#include "platform/PlatformFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace kvc_platform {
namespace {

// Flags of every store-file open: never follow a symlink, never leak the
// descriptor into a child program, never block on a FIFO or device, never
// make a terminal the controlling one.
constexpr int kSafeOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A creating open first tries to create exclusively and, when an entry is
// there, opens it without creating; an entry that vanishes in between is
// tried again this many times.
constexpr int kCreateAttempts = 8;

constexpr const char* kMachineIdPaths[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
constexpr size_t kMachineIdLength = 32;

// The errno for an entry of this kind that is not accepted as a store file,
// or 0 when it is a regular file with exactly one link.
int refusalFor(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_nlink != 1) return EMLINK;
  return 0;
}

// Errors of open() that mean "an entry is there, but not a plain file".
bool isRefusalError(int error) {
  return error == ELOOP || error == EMLINK || error == EISDIR || error == ENXIO;
}

int closeKeepingErrno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

int flockWaiting(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

bool isMachineId(const std::string& text) {
  if (text.size() != kMachineIdLength) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool readFirstLine(const char* path, std::string& line) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char buffer[128];
  int64_t count = readAll(fd, buffer, sizeof buffer);
  ::close(fd);
  if (count <= 0) return false;
  size_t end = 0;
  while (end < static_cast<size_t>(count) && buffer[end] != '\n' && buffer[end] != '\r') ++end;
  line.assign(buffer, end);
  return true;
}

}  // namespace

int openStoreFile(const char* path, OpenMode mode, unsigned createMode, bool* refused) {
  if (refused != nullptr) *refused = false;
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  int fd = -1;
  bool created = false;
  if (mode == OpenMode::ReadOnly) {
    fd = ::open(path, O_RDONLY | kSafeOpenFlags);
  } else {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      fd =
          ::open(path, O_RDWR | O_CREAT | O_EXCL | kSafeOpenFlags, static_cast<mode_t>(createMode));
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) break;
      fd = ::open(path, O_RDWR | kSafeOpenFlags);
      if (fd >= 0 || errno != ENOENT) break;
    }
  }
  if (fd < 0) {
    if (refused != nullptr && isRefusalError(errno)) *refused = true;
    return -1;
  }

  struct stat st;
  if (::fstat(fd, &st) != 0) return closeKeepingErrno(fd);
  int refusal = refusalFor(st);
  if (refusal != 0) {
    ::close(fd);
    if (refused != nullptr) *refused = true;
    errno = refusal;
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return closeKeepingErrno(fd);
  if (created && ::fchmod(fd, static_cast<mode_t>(createMode)) != 0) return closeKeepingErrno(fd);
  return fd;
}

int lockShared(int fd) { return flockWaiting(fd, LOCK_SH); }
int lockExclusive(int fd) { return flockWaiting(fd, LOCK_EX); }
int unlock(int fd) { return flockWaiting(fd, LOCK_UN); }

int64_t fileSize(int fd) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  return size < 0 ? -1 : static_cast<int64_t>(size);
}

int seekToStart(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1; }

int64_t readAll(int fd, char* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t count = ::read(fd, buffer + done, length - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return static_cast<int64_t>(done);
}

int64_t writeAll(int fd, const char* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t count = ::write(fd, buffer + done, length - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 0) {
      errno = EIO;
      break;
    }
    done += static_cast<size_t>(count);
  }
  return static_cast<int64_t>(done);
}

int truncateFile(int fd, int64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int syncFile(int fd) { return ::fsync(fd) == 0 ? 0 : -1; }

int closeFile(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int setHidden(int fd) {
#ifdef __APPLE__
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return ::fchflags(fd, st.st_flags | UF_HIDDEN) == 0 ? 0 : -1;
#else
  (void)fd;
  return 0;
#endif
}

int isFileAtPath(int fd, const char* path) {
  struct stat open;
  struct stat named;
  if (::fstat(fd, &open) != 0) return -1;
  if (::lstat(path, &named) != 0) return errno == ENOENT ? 0 : -1;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 1 : 0;
}

size_t maxFileNameLength(const char* folder) {
  long limit = ::pathconf(folder, _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

int syncFolder(const char* folder) {
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  int result = ::fsync(fd) == 0 ? 0 : -1;
  if (result != 0) return closeKeepingErrno(fd);
  ::close(fd);
  return 0;
}

int renameStoreFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (::lstat(from, &st) != 0) return -1;
  int refusal = refusalFor(st);
  if (refusal != 0) {
    errno = refusal;
    return -1;
  }
  return ::rename(from, to) == 0 ? 0 : -1;
}

void listFolder(const char* folder, std::vector<std::string>& names) {
  if (folder == nullptr) return;
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return;
  try {
    while (struct dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      names.emplace_back(name);
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
}

bool readMachineId(std::string& machineId) {
  for (const char* path : kMachineIdPaths) {
    std::string line;
    if (readFirstLine(path, line) && isMachineId(line)) {
      machineId.swap(line);
      return true;
    }
  }
  return false;
}

}  // namespace kvc_platform
