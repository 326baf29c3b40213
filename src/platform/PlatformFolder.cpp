// POSIX implementation of the store folder chain (see PlatformFolder.h).
// Every system call goes through fileSystem(), like the rest of the layer.
#include "platform/PlatformFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"

namespace kvc_platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kCreateAttempts = 4;
// The most symbolic links followed for one folder of the chain, links met
// on the way to a link's target included.
constexpr int kMaxLinks = 8;

// Fills *error (when given) and errno; returns -1.
// Calls that a signal interrupted did nothing: they are made again.
int openRetrying(int folder, const char* name, int flags) {
  for (;;) {
    int fd = fileSystem().openAt(folder, name, flags, 0);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int makeFolderRetrying(int folder, const char* name, mode_t mode) {
  for (;;) {
    if (fileSystem().makeFolderAt(folder, name, mode) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int changeModeRetrying(int fd, mode_t mode) {
  for (;;) {
    if (fileSystem().changeMode(fd, mode) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int fail(StoreFolderError* error, int number, const char* reason, const std::string& folder,
         StoreFolderStep step = StoreFolderStep::Open) {
  if (error != nullptr) {
    error->error = number;
    error->reason = reason;
    error->step = step;
    try {
      error->folder = folder;
    } catch (...) {
      error->folder.clear();
    }
  }
  errno = number;
  return -1;
}

void closeKeepingErrno(int fd) {
  int saved = errno;
  fileSystem().close(fd);
  errno = saved;
}

// Why an openat of name in parent failed: a symlink, something that is not
// a folder, or the open's own errno.  (Linux reports a symlink opened with
// O_DIRECTORY | O_NOFOLLOW as ENOTDIR, so the entry itself is looked at.)
const char* classify(int parent, const char* name, int* number) {
  struct stat st;
  if (fileSystem().statAt(parent, name, &st, AT_SYMLINK_NOFOLLOW, StatTimes::Skipped) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *number = ELOOP;
      return "is a symbolic link";
    }
    if (!S_ISDIR(st.st_mode)) {
      *number = ENOTDIR;
      return "is not a folder";
    }
  } else if (*number == ELOOP || *number == ENOTDIR) {
    return "changed while it was opened";  // gone again: it was not a folder
  }
  if (*number == ENOENT) return "does not exist";
  if (*number == ELOOP) return "is a symbolic link";
  if (*number == ENOTDIR) return "is not a folder";
  return "cannot be opened";
}

// Ownership and mode of an opened folder (see PlatformFolder.h).
const char* untrusted(int fd, bool othersMayWrite, int* number) {
  struct stat st;
  if (fileSystem().stat(fd, &st, StatTimes::Skipped) != 0) {
    *number = errno;
    return "cannot be examined";
  }
  if (!S_ISDIR(st.st_mode)) {
    *number = ENOTDIR;
    return "is not a folder";
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    *number = EPERM;
    return "belongs to another user";
  }
  const bool writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!othersMayWrite && writableByOthers && (st.st_mode & S_ISVTX) == 0) {
    *number = EPERM;
    return "may be written by other users";
  }
  return nullptr;
}

bool ownedByTrustedUser(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

int followLink(int holder, const std::string& holderPath, const std::string& name,
               bool othersMayWrite, int* budget, StoreFolderError* error);

// Opens the folder that target (the text of a link in holder) names, one
// component at a time from "/" or from holder, each component trusted as a
// folder of the chain (the last one as the folder the link stands for) and
// each link met on the way followed only under the link rule.  Throws
// std::bad_alloc.
int openLinkTarget(int holder, const std::string& holderPath, const std::string& linkPath,
                   const std::string& target, bool othersMayWrite, int* budget,
                   StoreFolderError* error) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= target.size();) {
    size_t slash = target.find('/', at);
    if (slash == std::string::npos) slash = target.size();
    std::string part = target.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  const bool absolute = !target.empty() && target[0] == '/';
  std::string path = absolute ? "/" : holderPath;
  int current = absolute ? openRetrying(AT_FDCWD, "/", kFolderFlags)
                         : openRetrying(holder, ".", kFolderFlags);
  if (current < 0) return fail(error, errno, "cannot be opened", path);
  int number = 0;
  if (const char* reason = untrusted(current, parts.empty() ? othersMayWrite : false, &number)) {
    fileSystem().close(current);
    return fail(error, number, reason, path);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const bool mayWrite = last ? othersMayWrite : false;
    const std::string partPath = joined(path, parts[i]);
    int next = openRetrying(current, parts[i].c_str(), kFolderFlags | O_NOFOLLOW);
    if (next < 0) {
      int openError = errno;
      struct stat st;
      if (fileSystem().statAt(current, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW,
                              StatTimes::Skipped) == 0 &&
          S_ISLNK(st.st_mode)) {
        next = followLink(current, path, parts[i], mayWrite, budget, error);
        if (next < 0) {
          closeKeepingErrno(current);
          return -1;
        }
      } else {
        int classified = openError;
        const char* reason = classify(current, parts[i].c_str(), &classified);
        fileSystem().close(current);
        if (openError == ENOENT) {
          return fail(error, ENOENT, "is a symbolic link to a missing folder", linkPath);
        }
        return fail(error, classified, reason, partPath);
      }
    }
    fileSystem().close(current);
    current = next;
    path = partPath;
    if (const char* reason = untrusted(current, mayWrite, &number)) {
      fileSystem().close(current);
      return fail(error, number, reason, path);
    }
  }
  return current;
}

// The folder that the link name in holder leads to, when the link may be
// followed: holder belongs to root or the caller and nobody else may write
// it (the sticky bit is not enough: the link could have been planted
// before the owner looked), the link belongs to root or the caller, and
// the folder it leads to passes the checks of the folder it stands for.
int followLink(int holder, const std::string& holderPath, const std::string& name,
               bool othersMayWrite, int* budget, StoreFolderError* error) {
  const std::string linkPath = joined(holderPath, name);
  struct stat folder;
  if (fileSystem().stat(holder, &folder, StatTimes::Skipped) != 0) {
    return fail(error, errno, "cannot be examined", holderPath);
  }
  if (!ownedByTrustedUser(folder) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(error, ELOOP, "is a symbolic link", linkPath);
  }
  struct stat link;
  if (fileSystem().statAt(holder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW, StatTimes::Skipped) !=
      0) {
    return fail(error, errno, "changed while it was opened", linkPath);
  }
  if (!S_ISLNK(link.st_mode)) return fail(error, ELOOP, "changed while it was opened", linkPath);
  if (!ownedByTrustedUser(link)) {
    return fail(error, ELOOP, "is a symbolic link of another user", linkPath);
  }
  if (--*budget < 0) return fail(error, ELOOP, "leads through too many symbolic links", linkPath);
  // Read with the plain call: the fault layers have no use for link texts.
  std::vector<char> text(PATH_MAX + 1);
  ssize_t length = ::readlinkat(holder, name.c_str(), text.data(), text.size());
  if (length < 0) return fail(error, errno, "changed while it was opened", linkPath);
  if (length == 0 || static_cast<size_t>(length) >= text.size()) {
    return fail(error, ENAMETOOLONG, "is a symbolic link that cannot be read", linkPath);
  }
  const std::string target(text.data(), static_cast<size_t>(length));
  return openLinkTarget(holder, holderPath, linkPath, target, othersMayWrite, budget, error);
}

// The folder name inside parent (path: parentPath/name), created with mode
// when asked to; returns its descriptor or -1.
int openComponent(int parent, const std::string& parentPath, const char* name, unsigned mode,
                  bool create, bool othersMayWrite, StoreFolderError* error) {
  std::string path;
  try {
    path = parentPath + "/" + name;
  } catch (...) {
    return fail(error, ENOMEM, "cannot be named", parentPath);
  }
  bool created = false;
  int fd = openRetrying(parent, name, kFolderFlags | O_NOFOLLOW);
  // An entry that appears and goes again between the open and the mkdir
  // (another process creating or removing it) is retried a few times.
  for (int attempt = 0; fd < 0 && errno == ENOENT && create && attempt < kCreateAttempts;
       ++attempt) {
    if (makeFolderRetrying(parent, name, static_cast<mode_t>(mode)) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      return fail(error, errno, "cannot be created", path, StoreFolderStep::Create);
    }
    fd = openRetrying(parent, name, kFolderFlags | O_NOFOLLOW);
  }
  if (fd < 0) {
    int number = errno;
    struct stat st;
    if (fileSystem().statAt(parent, name, &st, AT_SYMLINK_NOFOLLOW, StatTimes::Skipped) == 0 &&
        S_ISLNK(st.st_mode)) {
      // A link is followed only under the link rule, and nothing is created
      // or given a mode through it.
      int budget = kMaxLinks;
      try {
        return followLink(parent, parentPath, name, othersMayWrite, &budget, error);
      } catch (...) {
        return fail(error, ENOMEM, "cannot be named", path);
      }
    }
    const char* reason = classify(parent, name, &number);
    return fail(error, number, reason, path);
  }
  if (created && changeModeRetrying(fd, static_cast<mode_t>(mode)) != 0) {
    int number = errno;
    closeKeepingErrno(fd);
    return fail(error, number, "cannot be given its mode", path, StoreFolderStep::SetMode);
  }
  // A new folder's name is on the disk before anything is written into it,
  // so that a commit that returned survives a power cut with its folder.
  if (created && fileSystem().sync(parent) != 0) {
    int number = errno;
    closeKeepingErrno(fd);
    return fail(error, number, "cannot be flushed into its parent", path, StoreFolderStep::Flush);
  }
  int number = 0;
  if (const char* reason = untrusted(fd, othersMayWrite, &number)) {
    fileSystem().close(fd);
    return fail(error, number, reason, path);
  }
  return fd;
}

// Flushes the folder that holds path's last component, so that a folder
// just made there keeps its name through a power cut.
bool flushParentOf(const std::string& path) {
  std::string parent;
  std::string name;
  splitParent(path, parent, name);
  int fd = openRetrying(AT_FDCWD, parent.c_str(), kFolderFlags);
  if (fd < 0) return false;
  bool flushed = fileSystem().sync(fd) == 0;
  if (!flushed) {
    closeKeepingErrno(fd);
    return false;
  }
  fileSystem().close(fd);
  return true;
}

int openBase(const std::string& base, bool create, StoreFolderError* error) {
  bool created = false;
  int fd = openRetrying(AT_FDCWD, base.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (makeFolderRetrying(AT_FDCWD, base.c_str(), static_cast<mode_t>(kBaseFolderMode)) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      return fail(error, errno, "cannot be created", base, StoreFolderStep::Create);
    }
    fd = openRetrying(AT_FDCWD, base.c_str(), kFolderFlags);
  }
  if (fd < 0) {
    int number = errno;
    const char* reason = number == ENOENT    ? "does not exist"
                         : number == ENOTDIR ? "is not a folder"
                                             : "cannot be opened";
    return fail(error, number, reason, base);
  }
  if (created && changeModeRetrying(fd, static_cast<mode_t>(kBaseFolderMode)) != 0) {
    int number = errno;
    closeKeepingErrno(fd);
    return fail(error, number, "cannot be given its mode", base, StoreFolderStep::SetMode);
  }
  if (created && !flushParentOf(base)) {
    int number = errno;
    closeKeepingErrno(fd);
    return fail(error, number, "cannot be flushed into its parent", base, StoreFolderStep::Flush);
  }
  int number = 0;
  if (const char* reason = untrusted(fd, false, &number)) {
    fileSystem().close(fd);
    return fail(error, number, reason, base);
  }
  return fd;
}

}  // namespace

namespace {

// Opens the chain; the descriptors of the folders reached stay in chain
// (the caller closes them).  The store folder's descriptor or -1.
int openChain(const char* base, bool create, StoreFolderChain& chain, StoreFolderError* error) {
  chain.close();
  if (base == nullptr || *base == '\0') return fail(error, EINVAL, "is not named", "");
  std::string basePath;
  std::string makerPath;
  try {
    basePath = base;
    makerPath = basePath + "/" + kMakerFolderName;
  } catch (...) {
    return fail(error, ENOMEM, "cannot be named", "");
  }
  chain.base = openBase(basePath, create, error);
  if (chain.base < 0) return -1;
  chain.maker =
      openComponent(chain.base, basePath, kMakerFolderName, kMakerFolderMode, create, false, error);
  if (chain.maker < 0) return -1;
  chain.store = openComponent(chain.maker, makerPath, kStoreFolderName, kStoreFolderMode, create,
                              true, error);
  return chain.store;
}

}  // namespace

void StoreFolderChain::close() {
  for (int* fd : {&store, &maker, &base}) {
    if (*fd >= 0) closeKeepingErrno(*fd);
    *fd = -1;
  }
}

int openStoreFolder(const char* base, StoreFolderAccess access, StoreFolderError* error) {
  StoreFolderChain chain;
  if (openChain(base, access == StoreFolderAccess::Create, chain, error) < 0) return -1;
  int store = chain.store;
  chain.store = -1;
  return store;
}

int openStoreFolderChain(const char* base, StoreFolderChain& chain, StoreFolderError* error) {
  return openChain(base, false, chain, error);
}

int createFolder(const char* path, unsigned mode, bool* existed, bool* modeFailed) {
  *existed = false;
  *modeFailed = false;
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return -1;
  }
  std::string parent;
  std::string name;
  try {
    splitParent(path, parent, name);
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
  int parentFd = openRetrying(AT_FDCWD, parent.c_str(), kFolderFlags);
  if (parentFd < 0) return -1;
  struct stat st;
  if (fileSystem().statAt(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW, StatTimes::Skipped) ==
      0) {
    *existed = true;
    fileSystem().close(parentFd);
    return 0;
  }
  if (makeFolderRetrying(parentFd, name.c_str(), static_cast<mode_t>(mode)) != 0) {
    int number = errno;
    fileSystem().close(parentFd);
    if (number == EEXIST) {  // another process made it at the same moment
      *existed = true;
      return 0;
    }
    errno = number;
    return -1;
  }
  int fd = openRetrying(parentFd, name.c_str(), kFolderFlags | O_NOFOLLOW);
  bool moded = fd >= 0 && changeModeRetrying(fd, static_cast<mode_t>(mode)) == 0 &&
               fileSystem().sync(parentFd) == 0;
  int number = errno;
  if (fd >= 0) fileSystem().close(fd);
  fileSystem().close(parentFd);
  if (!moded) {
    *modeFailed = true;
    errno = number;
    return -1;
  }
  return 0;
}

}  // namespace kvc_platform
