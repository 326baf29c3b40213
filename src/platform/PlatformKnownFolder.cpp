// POSIX implementation of the known store folder chain (see
// PlatformKnownFolder.h).  Every system call on files goes through
// fileSystem().
#include "platform/PlatformKnownFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/FileSystem.h"
#include "platform/PlatformFile.h"

namespace kvc_platform {
namespace {

constexpr int kStoreFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// What the trust rule and the identity check look at in one entry.
struct EntryState {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  bool operator==(const EntryState& o) const {
    return device == o.device && inode == o.inode && mode == o.mode && owner == o.owner;
  }
  bool operator!=(const EntryState& o) const { return !(*this == o); }
};

EntryState stateOf(const struct stat& st) {
  EntryState s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.mode = st.st_mode;
  s.owner = st.st_uid;
  return s;
}

struct ChainState {
  uid_t user = 0;
  EntryState base;   // followed
  EntryState maker;  // not followed
  EntryState store;  // not followed
  bool operator==(const ChainState& o) const {
    return user == o.user && base == o.base && maker == o.maker && store == o.store;
  }
};

struct Chain {
  std::string base;
  std::string makerPath;
  std::string storePath;
  ChainState state;
  // The store folder's name limit, asked when the chain is kept: the same
  // folder on the same file system while the checks pass.
  size_t longestName = 0;
};

enum class Check { Same, Differs, Unknown };

// A failed stat or open: the entry is gone or is not what it was, or the
// call could not be made.
Check failedCheck() {
  return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? Check::Differs : Check::Unknown;
}

// Never destroyed: callers may run while the process exits.
std::mutex& chainMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::shared_ptr<const Chain>& knownChain() {
  static std::shared_ptr<const Chain>* chain = new std::shared_ptr<const Chain>;
  return *chain;
}

std::shared_ptr<const Chain> current() {
  std::lock_guard<std::mutex> guard(chainMutex());
  return knownChain();
}

// Drops chain as the known one (unless another caller replaced it already).
void forget(const std::shared_ptr<const Chain>& chain) {
  std::shared_ptr<const Chain> dropped;
  std::lock_guard<std::mutex> guard(chainMutex());
  if (knownChain() == chain) dropped.swap(knownChain());
}

void keep(std::shared_ptr<const Chain> chain) {
  std::lock_guard<std::mutex> guard(chainMutex());
  knownChain().swap(chain);
}

Check statPath(const std::string& path, int flags, EntryState& out) {
  struct stat st;
  for (;;) {
    if (fileSystem().statAt(AT_FDCWD, path.c_str(), &st, flags, StatTimes::Skipped) == 0) break;
    if (errno != EINTR) return failedCheck();
  }
  out = stateOf(st);
  return Check::Same;
}

Check observe(const Chain& chain, ChainState& out) {
  out.user = ::geteuid();
  Check c = statPath(chain.base, 0, out.base);
  if (c == Check::Same) c = statPath(chain.makerPath, AT_SYMLINK_NOFOLLOW, out.maker);
  if (c == Check::Same) c = statPath(chain.storePath, AT_SYMLINK_NOFOLLOW, out.store);
  return c;
}

int openRetrying(const char* path) {
  for (;;) {
    int fd = fileSystem().openAt(AT_FDCWD, path, kStoreFolderFlags, 0);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void closeKeepingErrno(int fd) {
  int saved = errno;
  fileSystem().close(fd);
  errno = saved;
}

// The store folder of a known chain, or -1 with *check saying why not.
int openKnown(const Chain& chain, Check* check) {
  EntryState base;
  EntryState maker;
  if (::geteuid() != chain.state.user) {
    *check = Check::Differs;
    return -1;
  }
  if ((*check = statPath(chain.base, 0, base)) != Check::Same) return -1;
  if (base != chain.state.base) {
    *check = Check::Differs;
    return -1;
  }
  if ((*check = statPath(chain.makerPath, AT_SYMLINK_NOFOLLOW, maker)) != Check::Same) return -1;
  if (maker != chain.state.maker) {
    *check = Check::Differs;
    return -1;
  }
  int fd = openRetrying(chain.storePath.c_str());
  if (fd < 0) {
    *check = failedCheck();
    return -1;
  }
  struct stat st;
  if (fileSystem().stat(fd, &st, StatTimes::Skipped) != 0) {
    *check = failedCheck();
    closeKeepingErrno(fd);
    return -1;
  }
  if (stateOf(st) != chain.state.store) {
    *check = Check::Differs;
    fileSystem().close(fd);
    return -1;
  }
  *check = Check::Same;
  return fd;
}

}  // namespace

int openKnownStoreFolderWithNameLimit(const char* base, StoreFolderAccess access,
                                      StoreFolderError* error, size_t* longestName) {
  if (longestName != nullptr) *longestName = 0;
  bool mayKeep = true;
  if (std::shared_ptr<const Chain> known = current()) {
    if (base != nullptr && known->base == base) {
      Check check = Check::Unknown;
      int fd = openKnown(*known, &check);
      if (fd >= 0) {
        if (longestName != nullptr) *longestName = known->longestName;
        return fd;
      }
      if (check == Check::Differs)
        forget(known);
      else
        mayKeep = false;
    } else {
      forget(known);
    }
  }

  // The walk, between two looks at the chain.
  std::shared_ptr<Chain> chain;
  ChainState before;
  if (mayKeep && base != nullptr && *base != '\0') {
    try {
      chain = std::make_shared<Chain>();
      chain->base = base;
      chain->makerPath = chain->base + "/" + kMakerFolderName;
      chain->storePath = chain->makerPath + "/" + kStoreFolderName;
      if (observe(*chain, before) != Check::Same) chain.reset();
    } catch (...) {
      chain.reset();
    }
  }
  int fd = openStoreFolder(base, access, error);
  if (fd < 0 || !chain) return fd;
  int saved = errno;
  ChainState after;
  struct stat st;
  // A chain through a link is not remembered: the checks look at the
  // entries themselves, not at what a link leads to.
  if (observe(*chain, after) == Check::Same && after == before && !S_ISLNK(after.maker.mode) &&
      !S_ISLNK(after.store.mode) && fileSystem().stat(fd, &st, StatTimes::Skipped) == 0 &&
      stateOf(st) == after.store) {
    chain->state = after;
    chain->longestName = maxFileNameLength(fd);
    if (longestName != nullptr) *longestName = chain->longestName;
    keep(std::move(chain));
  }
  errno = saved;
  return fd;
}

int openKnownStoreFolder(const char* base, StoreFolderAccess access, StoreFolderError* error) {
  return openKnownStoreFolderWithNameLimit(base, access, error, nullptr);
}

}  // namespace kvc_platform
