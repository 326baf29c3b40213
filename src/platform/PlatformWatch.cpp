// Folder watching: inotify (Linux), kqueue (macOS) and the polling method
// that both fall back to.  See PlatformWatch.h for the contract.
#include "platform/PlatformWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <vector>

#include "platform/PlatformFolder.h"
#include "platform/PlatformStat.h"

#if defined(__linux__)
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#elif defined(__APPLE__)
#include <sys/event.h>
#else
#error "no folder watch for this platform"
#endif

namespace kvc_platform {
namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

int64_t realtimeNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// The entries of the folder open on folderFd with what fstatat tells of
// them; false when the folder cannot be listed.
bool listEntries(int folderFd, std::map<std::string, FileInfo>& entries) {
  entries.clear();
  int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (struct dirent* item = ::readdir(dir)) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
    entries[name] = fileInfoOf(st);
  }
  ::closedir(dir);
  return true;
}

// Which folders of the chain were reached, and which folders they are.
struct ChainIdentity {
  bool reached[3] = {false, false, false};  // base, maker, store
  dev_t device[3] = {0, 0, 0};
  ino_t inode[3] = {0, 0, 0};
  bool operator==(const ChainIdentity& other) const {
    for (int i = 0; i < 3; ++i) {
      if (reached[i] != other.reached[i]) return false;
      if (reached[i] && (device[i] != other.device[i] || inode[i] != other.inode[i])) return false;
    }
    return true;
  }
  bool operator!=(const ChainIdentity& other) const { return !(*this == other); }
};

ChainIdentity identityOf(const StoreFolderChain& chain) {
  ChainIdentity identity;
  const int fds[3] = {chain.base, chain.maker, chain.store};
  for (int i = 0; i < 3; ++i) {
    struct stat st;
    if (fds[i] >= 0 && ::fstat(fds[i], &st) == 0) {
      identity.reached[i] = true;
      identity.device[i] = st.st_dev;
      identity.inode[i] = st.st_ino;
    }
  }
  return identity;
}

// The chain as it is now, opened as sessions open it.
ChainIdentity currentIdentity(const std::string& base) {
  StoreFolderChain chain;
  openStoreFolderChain(base.c_str(), chain, nullptr);
  return identityOf(chain);
}

std::atomic<bool> g_eventsRefused{false};

// False, with errno as for a full watch table, while tests refuse events.
bool eventsAllowed() {
  if (!g_eventsRefused.load()) return true;
  errno = ENOSPC;
  return false;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct FolderWatch::State {
  std::string base;  // the base of the chain; the store folder is base/Orlyn/KVCache
  // The descriptor handed out: an epoll set (Linux) or a kqueue (macOS).
  int outer = -1;
  bool polling = false;

  // Polling and the kqueue method: the folder as the last scan saw it.
  bool folderSeen = false;
  dev_t folderDevice = 0;
  ino_t folderInode = 0;
  std::map<std::string, FileInfo> entries;

  // The event methods: the chain's folders, held open and watched through
  // their descriptors, and which folders they were when they were opened.
  StoreFolderChain chain;
  ChainIdentity held;

#if defined(__linux__)
  int timer = -1;
  int inotify = -1;
  int storeWatch = -1;
  int makerWatch = -1;
  int baseWatch = -1;
  int ancestorWatch = -1;
  std::string nextComponent;  // the entry of the watched ancestor that leads to the base
#else
  int ancestorFd = -1;
  std::map<int, std::string> entryFds;
#endif

  ~State() {
#if defined(__linux__)
    closeIfOpen(timer);
    closeIfOpen(inotify);
#else
    closeIfOpen(ancestorFd);
    for (auto& entry : entryFds) ::close(entry.first);
#endif
    closeIfOpen(outer);
  }

  // One polling scan: opens the chain as sessions do and compares the
  // store folder with the last scan.  Another folder than the last one
  // (the chain now leads elsewhere) is a rescan.
  void scan(std::set<std::string>& names, bool& rescan) {
    StoreFolderChain now;
    int store = openStoreFolderChain(base.c_str(), now, nullptr);
    struct stat st;
    if (store < 0 || ::fstat(store, &st) != 0) {
      if (folderSeen) rescan = true;
      folderSeen = false;
      entries.clear();
      return;
    }
    std::map<std::string, FileInfo> listed;
    if (!listEntries(store, listed)) return;
    if (!folderSeen || st.st_dev != folderDevice || st.st_ino != folderInode) {
      rescan = true;
      folderSeen = true;
      folderDevice = st.st_dev;
      folderInode = st.st_ino;
      entries.swap(listed);
      return;
    }
    const int64_t recent = realtimeNanoseconds() - int64_t(kWatchRecentMs) * 1000000LL;
    for (const auto& entry : listed) {
      auto before = entries.find(entry.first);
      if (before == entries.end() || !sameFileState(before->second, entry.second) ||
          entry.second.modifiedNs > recent || entry.second.changedNs > recent) {
        names.insert(entry.first);
      }
    }
    for (const auto& entry : entries) {
      if (listed.find(entry.first) == listed.end()) names.insert(entry.first);
    }
    entries.swap(listed);
  }

  // The first scan: the state that later scans compare with.
  void baseline() {
    std::set<std::string> names;
    bool rescan = false;
    folderSeen = false;
    scan(names, rescan);
  }

  bool startPolling();
  bool startNative();
  void collectNative(std::set<std::string>& names, bool& rescan);
  void collectPolling(std::set<std::string>& names, bool& rescan);
};

#if defined(__linux__)

namespace {

// The store folder, watched through its descriptor.
constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folders above it: a change of the entry that leads on, or of the
// folder itself (its mode, its name), may change where the chain leads.
constexpr uint32_t kChainMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The nearest existing folder above a missing base, watched by path.
constexpr uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
constexpr int kArmAttempts = 16;

// The descriptor the watcher's user polls: an epoll set.
int newEventSet() { return ::epoll_create1(EPOLL_CLOEXEC); }

int addToSet(int set, int fd) {
  struct epoll_event event;
  std::memset(&event, 0, sizeof event);
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event);
}

// Watches the folder open on fd itself: /proc/self/fd/N names exactly the
// folder held open (the kernel resolves it to the descriptor's folder, not
// by any path that another user could change), so the watch lands on the
// folder the chain checked.  -1 when inotify refuses, or without /proc.
int watchHeld(int inotify, int fd, uint32_t mask) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::inotify_add_watch(inotify, path, mask);
}

void removeWatches(FolderWatch::State& s) {
  for (int* wd : {&s.storeWatch, &s.makerWatch, &s.baseWatch, &s.ancestorWatch}) {
    if (*wd >= 0) ::inotify_rm_watch(s.inotify, *wd);
    *wd = -1;
  }
}

// Watches the nearest existing folder above the base, by path (the caller
// names the base and vouches for the path up to it).
bool watchAncestor(FolderWatch::State& s) {
  std::string dir = s.base;
  for (;;) {
    size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) return false;
    s.nextComponent = dir.substr(slash + 1);
    dir = slash == 0 ? "/" : dir.substr(0, slash);
    int wd = ::inotify_add_watch(s.inotify, dir.c_str(), kAncestorMask);
    if (wd >= 0) {
      s.ancestorWatch = wd;
      return true;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || dir == "/") return false;
  }
}

// Opens the chain as sessions do and watches every folder of it that could
// be opened: the store folder for its entries, the folders above it for
// the entry that leads on.  A base that is missing is waited for through
// its nearest existing ancestor; one that exists but is refused is watched
// by path for a change of its own.  False when inotify refuses (watch
// limit, no /proc): poll instead.
bool arm(FolderWatch::State& s) {
  if (!eventsAllowed()) return false;
  for (int attempt = 0; attempt < kArmAttempts; ++attempt) {
    removeWatches(s);
    openStoreFolderChain(s.base.c_str(), s.chain, nullptr);
    if (s.chain.store >= 0) {
      s.storeWatch = watchHeld(s.inotify, s.chain.store, kFolderMask);
      if (s.storeWatch < 0) return false;
    }
    if (s.chain.maker >= 0) {
      s.makerWatch = watchHeld(s.inotify, s.chain.maker, kChainMask | IN_MASK_ADD);
      if (s.makerWatch < 0) return false;
    }
    if (s.chain.base >= 0) {
      s.baseWatch = watchHeld(s.inotify, s.chain.base, kChainMask | IN_MASK_ADD);
      if (s.baseWatch < 0) return false;
    } else if (isDirectory(s.base)) {
      s.baseWatch = ::inotify_add_watch(s.inotify, s.base.c_str(), kChainMask);
      if (s.baseWatch < 0 && errno != ENOENT && errno != ENOTDIR) return false;
    }
    if (s.baseWatch < 0 && !watchAncestor(s)) return false;
    s.held = identityOf(s.chain);
    // A change between opening the chain and watching it would go unseen:
    // the chain must still be what is watched.
    if (currentIdentity(s.base) == s.held) return true;
  }
  return false;
}

}  // namespace

bool FolderWatch::State::startPolling() {
  if (inotify >= 0) {
    ::epoll_ctl(outer, EPOLL_CTL_DEL, inotify, nullptr);
    closeIfOpen(inotify);
    storeWatch = makerWatch = baseWatch = ancestorWatch = -1;
  }
  chain.close();
  polling = true;
  baseline();
  timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer < 0) return false;
  struct itimerspec interval;
  std::memset(&interval, 0, sizeof interval);
  interval.it_interval.tv_sec = kWatchPollIntervalMs / 1000;
  interval.it_interval.tv_nsec = (kWatchPollIntervalMs % 1000) * 1000000L;
  interval.it_value = interval.it_interval;
  return ::timerfd_settime(timer, 0, &interval, nullptr) == 0 && addToSet(outer, timer) == 0;
}

bool FolderWatch::State::startNative() {
  inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return false;
  if (!arm(*this) || addToSet(outer, inotify) != 0) {
    closeIfOpen(inotify);
    chain.close();
    storeWatch = makerWatch = baseWatch = ancestorWatch = -1;
    return false;
  }
  return true;
}

void FolderWatch::State::collectPolling(std::set<std::string>& names, bool& rescan) {
  uint64_t expirations = 0;
  if (::read(timer, &expirations, sizeof expirations) == sizeof expirations) scan(names, rescan);
}

void FolderWatch::State::collectNative(std::set<std::string>& names, bool& rescan) {
  alignas(struct inotify_event) char buffer[16 * 1024];
  bool any = false;
  // The ancestor of a missing base leads on through nextComponent: when that
  // entry comes, the nearer folder is watched instead, even though the
  // chain itself is no further yet.
  bool closer = false;
  for (;;) {
    ssize_t got = ::read(inotify, buffer, sizeof buffer);
    if (got <= 0) break;  // EAGAIN: drained
    any = true;
    for (char* p = buffer; p < buffer + got;) {
      const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) rescan = true;
      if (event->wd == storeWatch && storeWatch >= 0 && (event->mask & kSelfEvents) == 0 &&
          event->len > 0) {
        names.insert(event->name);
      }
      if (event->wd == ancestorWatch && ancestorWatch >= 0 &&
          ((event->mask & kSelfEvents) != 0 || (event->len > 0 && nextComponent == event->name))) {
        closer = true;
      }
    }
  }
  if (!any) return;
  if (closer && currentIdentity(base) == held) {
    if (!arm(*this)) {
      rescan = true;
      startPolling();
    }
    return;
  }
  // Every batch of events checks the chain again: it must still lead, as
  // sessions open it, to the folders watched.  Otherwise everything is
  // watched afresh and the whole folder counts as changed.
  if (currentIdentity(base) == held) return;
  rescan = true;
  if (!arm(*this)) startPolling();
}

#else  // __APPLE__

namespace {

// The descriptor the watcher's user polls: a kqueue.
int newEventSet() { return ::kqueue(); }

#ifdef O_EVTONLY
constexpr int kEventOnlyFlags = O_EVTONLY | O_CLOEXEC;
#else
constexpr int kEventOnlyFlags = O_RDONLY | O_CLOEXEC;
#endif
constexpr uintptr_t kTimerIdent = 1;
constexpr u_int kVnodeEvents = NOTE_WRITE | NOTE_EXTEND | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE;

bool addVnode(int queue, int fd) {
  struct kevent change;
  EV_SET(&change, fd, EVFILT_VNODE, EV_ADD | EV_CLEAR, kVnodeEvents, 0, nullptr);
  return ::kevent(queue, &change, 1, nullptr, 0, nullptr) == 0;
}

// Registers each entry of the store folder not watched yet and forgets
// those that are gone (closing a descriptor drops its event).
void syncEntryWatches(FolderWatch::State& s) {
  std::map<std::string, int> watched;
  for (auto& entry : s.entryFds) watched[entry.second] = entry.first;
  for (auto& entry : watched) {
    if (s.entries.find(entry.first) == s.entries.end()) {
      ::close(entry.second);
      s.entryFds.erase(entry.second);
    }
  }
  if (s.chain.store < 0) return;
  for (auto& entry : s.entries) {
    if (watched.find(entry.first) != watched.end()) continue;
    int fd =
        ::openat(s.chain.store, entry.first.c_str(), kEventOnlyFlags | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (addVnode(s.outer, fd)) {
      s.entryFds[fd] = entry.first;
    } else {
      ::close(fd);
    }
  }
}

// Opens the chain as sessions do and watches each folder of it that could
// be opened, through its descriptor; a missing base is waited for through
// its nearest existing ancestor.
bool arm(FolderWatch::State& s) {
  if (!eventsAllowed()) return false;
  closeIfOpen(s.ancestorFd);
  openStoreFolderChain(s.base.c_str(), s.chain, nullptr);
  s.held = identityOf(s.chain);
  for (int fd : {s.chain.store, s.chain.maker, s.chain.base}) {
    if (fd >= 0 && !addVnode(s.outer, fd)) return false;
  }
  if (s.chain.base >= 0) return true;
  std::string dir = s.base;
  if (isDirectory(dir)) {  // there but refused: its own changes are watched
    s.ancestorFd = ::open(dir.c_str(), kEventOnlyFlags | O_DIRECTORY);
    if (s.ancestorFd >= 0) return addVnode(s.outer, s.ancestorFd);
  }
  while (s.ancestorFd < 0) {
    size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) return false;
    dir = slash == 0 ? "/" : dir.substr(0, slash);
    s.ancestorFd = ::open(dir.c_str(), kEventOnlyFlags | O_DIRECTORY);
    if (s.ancestorFd < 0 && dir == "/") return false;
  }
  return addVnode(s.outer, s.ancestorFd);
}

}  // namespace

bool FolderWatch::State::startPolling() {
  chain.close();
  closeIfOpen(ancestorFd);
  for (auto& entry : entryFds) ::close(entry.first);
  entryFds.clear();
  polling = true;
  baseline();
  struct kevent change;
  EV_SET(&change, kTimerIdent, EVFILT_TIMER, EV_ADD, 0, kWatchPollIntervalMs, nullptr);
  return ::kevent(outer, &change, 1, nullptr, 0, nullptr) == 0;
}

bool FolderWatch::State::startNative() {
  baseline();
  if (!arm(*this)) return false;
  syncEntryWatches(*this);
  return true;
}

void FolderWatch::State::collectPolling(std::set<std::string>& names, bool& rescan) {
  struct kevent events[8];
  struct timespec none = {0, 0};
  if (::kevent(outer, nullptr, 0, events, 8, &none) > 0) scan(names, rescan);
}

void FolderWatch::State::collectNative(std::set<std::string>& names, bool& rescan) {
  struct kevent events[64];
  struct timespec none = {0, 0};
  bool folderChanged = false;
  int got;
  while ((got = ::kevent(outer, nullptr, 0, events, 64, &none)) > 0) {
    for (int i = 0; i < got; ++i) {
      int fd = static_cast<int>(events[i].ident);
      if (fd == chain.store || fd == chain.maker || fd == chain.base || fd == ancestorFd) {
        folderChanged = true;
      } else {
        auto entry = entryFds.find(fd);
        if (entry != entryFds.end()) {
          names.insert(entry->second);
          if (events[i].fflags & (NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE)) {
            // The name may come back as another file: watch it afresh.
            ::close(fd);
            entryFds.erase(entry);
            folderChanged = true;
          }
        }
      }
    }
  }
  if (!folderChanged) return;
  // The chain must still lead, as sessions open it, to the folders watched.
  if (currentIdentity(base) != held) {
    rescan = true;
    for (auto& entry : entryFds) ::close(entry.first);
    entryFds.clear();
    if (!arm(*this)) {
      startPolling();
      return;
    }
  }
  scan(names, rescan);
  syncEntryWatches(*this);
}

#endif

FolderWatch* FolderWatch::create(const std::string& base, bool forcePolling) {
  State* s = new (std::nothrow) State();
  if (s == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  s->base = base;
  s->outer = newEventSet();
  bool ready = s->outer >= 0 && ((!forcePolling && s->startNative()) || s->startPolling());
  FolderWatch* watch = ready ? new (std::nothrow) FolderWatch(s) : nullptr;
  if (watch == nullptr) {
    int saved = errno != 0 ? errno : ENOMEM;
    delete s;
    errno = saved;
  }
  return watch;
}

FolderWatch::FolderWatch(State* state) : m_state(state) {}

FolderWatch::~FolderWatch() { delete m_state; }

int FolderWatch::descriptor() const { return m_state->outer; }

bool FolderWatch::polling() const { return m_state->polling; }

void FolderWatch::collect(std::set<std::string>& names, bool& rescan) {
  if (m_state->polling) {
    m_state->collectPolling(names, rescan);
  } else {
    m_state->collectNative(names, rescan);
  }
}

void setEventWatchRefused(bool refused) { g_eventsRefused.store(refused); }

int waitReadable(int fd, int timeoutMs) {
  struct pollfd item;
  item.fd = fd;
  item.events = POLLIN;
  item.revents = 0;
  int got = ::poll(&item, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (got < 0) return -1;
  return got > 0 ? 1 : 0;
}

int64_t monotonicMilliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kvc_platform
