// POSIX implementation of the store-file half of the platform layer.  Every
// system call goes through fileSystem().
#include "platform/PlatformFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/PlatformStat.h"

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

// A bounded lock wait polls with pauses that grow to this length.
constexpr auto kLongestLockPause = std::chrono::milliseconds(20);

constexpr const char* kMachineIdPaths[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
constexpr size_t kMachineIdLength = 32;

std::atomic<uint32_t> g_lockTimeoutMs{kDefaultLockTimeoutMs};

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
  fileSystem().close(fd);
  errno = saved;
  return -1;
}

// An open that a signal interrupted opened nothing: it is made again.
int openRetrying(int folder, const char* name, int flags, mode_t mode) {
  for (;;) {
    int fd = fileSystem().openAt(folder, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int flockRetrying(int fd, int operation) {
  while (fileSystem().lock(fd, operation) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

// Waits for the lock for at most the process-wide timeout, or until the
// end of the deadline's span.
int flockBounded(int fd, int operation, LockDeadline* shared) {
  // The first try never waits, so that a free lock costs no clock reading.
  if (flockRetrying(fd, operation | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return -1;
  LockDeadline single;
  std::chrono::steady_clock::time_point deadline;
  if (!(shared != nullptr ? shared : &single)->end(deadline)) return flockRetrying(fd, operation);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestLockPause);
    if (flockRetrying(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return -1;
  }
}

bool isMachineId(const std::string& text) {
  if (text.size() != kMachineIdLength) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool readFirstLine(const char* path, std::string& line) {
  int fd = openRetrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return false;
  char buffer[128];
  int64_t count = readAt(fd, buffer, sizeof buffer, 0);
  fileSystem().close(fd);
  if (count <= 0) return false;
  size_t end = 0;
  while (end < static_cast<size_t>(count) && buffer[end] != '\n' && buffer[end] != '\r') ++end;
  line.assign(buffer, end);
  return true;
}

}  // namespace

int openStoreFile(int folder, const char* name, OpenMode mode, unsigned createMode, bool* refused,
                  bool* created, FileInfo* opened) {
  if (refused != nullptr) *refused = false;
  if (created != nullptr) *created = false;
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) {
    errno = ENOENT;
    return -1;
  }
  FileSystem& fs = fileSystem();
  int fd = -1;
  bool made = false;
  if (mode != OpenMode::ReadWriteCreate) {
    fd = openRetrying(folder, name,
                      (mode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR) | kSafeOpenFlags, 0);
  } else {
    // An existing file is the common case: it is opened first, and only a
    // missing one is created (exclusively, so that a file another process
    // creates at the same moment is opened, never truncated or re-moded).
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      fd = openRetrying(folder, name, O_RDWR | kSafeOpenFlags, 0);
      if (fd >= 0 || errno != ENOENT) break;
      fd = openRetrying(folder, name, O_RDWR | O_CREAT | O_EXCL | kSafeOpenFlags,
                        static_cast<mode_t>(createMode));
      if (fd >= 0) {
        made = true;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    if (refused != nullptr && isRefusalError(errno)) *refused = true;
    return -1;
  }

  struct stat st;
  if (fs.stat(fd, &st, StatTimes::Skipped) != 0) return closeKeepingErrno(fd);
  int refusal = refusalFor(st);
  if (refusal != 0) {
    fs.close(fd);
    if (refused != nullptr) *refused = true;
    errno = refusal;
    return -1;
  }
  // The open set no status flag but O_NONBLOCK, which a regular file that
  // is written is better without: clearing them all clears exactly that
  // one.  Reads and locks of a regular file never look at it, so a
  // read-only descriptor keeps it and saves the call.
  if (mode != OpenMode::ReadOnly && fs.controlFlags(fd, F_SETFL, 0) != 0)
    return closeKeepingErrno(fd);
  if (made && fs.changeMode(fd, static_cast<mode_t>(createMode)) != 0) return closeKeepingErrno(fd);
  if (created != nullptr) *created = made;
  if (opened != nullptr) *opened = fileInfoOf(st);
  return fd;
}

void setLockTimeout(uint32_t milliseconds) {
  g_lockTimeoutMs.store(milliseconds, std::memory_order_relaxed);
}
uint32_t lockTimeout() { return g_lockTimeoutMs.load(std::memory_order_relaxed); }

bool LockDeadline::end(std::chrono::steady_clock::time_point& end) {
  if (!m_inSpan || !m_fixed) {
    m_timeoutMs = g_lockTimeoutMs.load(std::memory_order_relaxed);
    m_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    m_fixed = m_inSpan;
  }
  end = m_end;
  return m_timeoutMs != 0;
}

int lockShared(int fd, LockDeadline* deadline) { return flockBounded(fd, LOCK_SH, deadline); }
int lockExclusive(int fd, LockDeadline* deadline) { return flockBounded(fd, LOCK_EX, deadline); }
int tryLockShared(int fd) { return flockRetrying(fd, LOCK_SH | LOCK_NB); }
int unlock(int fd) { return flockRetrying(fd, LOCK_UN); }

int fileInfo(int fd, FileInfo& info, StatTimes times) {
  struct stat st;
  if (fileSystem().stat(fd, &st, times) != 0) return -1;
  info = fileInfoOf(st);
  return 0;
}

int entryInfo(int folder, const char* name, FileInfo& info, StatTimes times) {
  struct stat st;
  if (fileSystem().statAt(folder, name, &st, AT_SYMLINK_NOFOLLOW, times) != 0) return -1;
  info = fileInfoOf(st);
  return 0;
}

bool sameFileState(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

int64_t fileSize(int fd) {
  FileInfo info;
  return fileInfo(fd, info, StatTimes::Skipped) == 0 ? info.size : -1;
}

int64_t readAt(int fd, char* buffer, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t count = fileSystem().readAt(fd, buffer + done, length - done,
                                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return static_cast<int64_t>(done);
}

int64_t readOnceAt(int fd, char* buffer, size_t length, int64_t offset) {
  for (;;) {
    ssize_t count = fileSystem().readAt(fd, buffer, length, static_cast<off_t>(offset));
    if (count >= 0 || errno != EINTR) return count;
  }
}

int64_t writeAt(int fd, const char* buffer, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t count = fileSystem().writeAt(fd, buffer + done, length - done,
                                         static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (count < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : static_cast<int64_t>(done);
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
  while (fileSystem().truncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

// fsync is never retried: after a failure the data may be gone from the
// cache, and a second call that succeeds would prove nothing.
int syncFile(int fd) { return fileSystem().sync(fd) == 0 ? 0 : -1; }
int syncFileData(int fd) { return fileSystem().dataSync(fd) == 0 ? 0 : -1; }

int closeFile(int fd) { return fileSystem().close(fd) == 0 ? 0 : -1; }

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

int isFileAtName(int folder, const char* name, int fd) {
  FileInfo open;
  FileInfo named;
  if (fileInfo(fd, open, StatTimes::Skipped) != 0) return -1;
  if (entryInfo(folder, name, named, StatTimes::Skipped) != 0) return errno == ENOENT ? 0 : -1;
  return open.device == named.device && open.inode == named.inode ? 1 : 0;
}

size_t longestFileName() { return NAME_MAX; }

size_t maxFileNameLength(int folder) {
  long limit = ::fpathconf(folder, _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

int syncFolder(int folder) { return fileSystem().sync(folder) == 0 ? 0 : -1; }

int renameStoreFile(int folder, const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (fileSystem().statAt(folder, from, &st, AT_SYMLINK_NOFOLLOW, StatTimes::Skipped) != 0)
    return -1;
  int refusal = refusalFor(st);
  if (refusal != 0) {
    errno = refusal;
    return -1;
  }
  return fileSystem().renameAt(folder, from, to) == 0 ? 0 : -1;
}

int removeEntry(int folder, const char* name) {
  if (fileSystem().unlinkAt(folder, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return -1;
  return fileSystem().unlinkAt(folder, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

int renameEntry(int folder, const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return fileSystem().renameAt(folder, from, to) == 0 ? 0 : -1;
}

EntryProblem entryProblem(int folder, const char* name, int openError) {
  struct stat st;
  if (name == nullptr ||
      fileSystem().statAt(folder, name, &st, AT_SYMLINK_NOFOLLOW, StatTimes::Skipped) != 0)
    return EntryProblem::None;
  if (S_ISLNK(st.st_mode)) return EntryProblem::SymbolicLink;
  if (S_ISDIR(st.st_mode)) {
    // Opened without following anything, only to look at its names.
    int fd = openRetrying(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return EntryProblem::Folder;
    std::vector<std::string> names;
    const bool empty = fileSystem().listFolder(fd, names) == 0 && names.empty();
    fileSystem().close(fd);
    return empty ? EntryProblem::EmptyFolder : EntryProblem::Folder;
  }
  if (!S_ISREG(st.st_mode)) return EntryProblem::Special;
  if (st.st_nlink != 1) return EntryProblem::Linked;
  if (openError == EWOULDBLOCK || openError == EAGAIN) return EntryProblem::Leased;
  if (openError == EACCES || openError == EPERM) return EntryProblem::NotPermitted;
  return EntryProblem::None;
}

bool entryHoldsBytes(EntryProblem problem) {
  return problem == EntryProblem::Folder || problem == EntryProblem::Linked ||
         problem == EntryProblem::Leased || problem == EntryProblem::NotPermitted;
}

std::string uniqueText() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char text[64];
  std::snprintf(text, sizeof text, "%lx-%llx-%llx", static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return text;
}

int openFolder(const char* path) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  return openRetrying(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

int listFolder(int folder, std::vector<std::string>& names) {
  return fileSystem().listFolder(folder, names);
}

bool readMachineId(std::string& machineId) {
  int source = 0;
  return readMachineId(machineId, &source);
}

bool readMachineId(std::string& machineId, int* source) {
  static_assert(sizeof kMachineIdPaths / sizeof kMachineIdPaths[0] == kMachineIdSources,
                "one path per source");
  for (int i = 0; i < kMachineIdSources; ++i) {
    std::string line;
    if (readFirstLine(kMachineIdPaths[i], line) && isMachineId(line)) {
      machineId.swap(line);
      *source = i;
      return true;
    }
  }
  return false;
}

int machineIdSourceInfo(int source, FileInfo& info) {
  if (source < 0 || source >= kMachineIdSources) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  for (;;) {
    // The times tell a changed machine-id file from the one the key came from.
    if (fileSystem().statAt(AT_FDCWD, kMachineIdPaths[source], &st, 0, StatTimes::Wanted) == 0)
      break;
    if (errno != EINTR) return -1;
  }
  info = fileInfoOf(st);
  return 0;
}

}  // namespace kvc_platform
