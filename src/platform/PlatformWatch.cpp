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
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <vector>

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

// What a scan remembers of one entry.
struct EntryStat {
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;   // nanoseconds
  bool operator!=(const EntryStat& other) const {
    return inode != other.inode || size != other.size || modified != other.modified ||
           changed != other.changed;
  }
};

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

EntryStat entryStatOf(const struct stat& st) {
  EntryStat entry;
  entry.inode = st.st_ino;
  entry.size = st.st_size;
#if defined(__APPLE__)
  entry.modified = nanoseconds(st.st_mtimespec);
  entry.changed = nanoseconds(st.st_ctimespec);
#else
  entry.modified = nanoseconds(st.st_mtim);
  entry.changed = nanoseconds(st.st_ctim);
#endif
  return entry;
}

// A link in place of the folder is no folder: the store never follows one
// either.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

int64_t realtimeNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// The entries of folder with what fstatat tells of them; false when the
// folder cannot be listed.
bool listEntries(const std::string& folder, std::map<std::string, EntryStat>& entries) {
  entries.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* item = ::readdir(dir)) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
    entries[name] = entryStatOf(st);
  }
  ::closedir(dir);
  return true;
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
  std::string folder;
  // The descriptor handed out: an epoll set (Linux) or a kqueue (macOS).
  int outer = -1;
  bool polling = false;

  // Polling and the kqueue method: the folder as the last scan saw it.
  bool folderSeen = false;
  std::map<std::string, EntryStat> entries;

#if defined(__linux__)
  int timer = -1;
  int inotify = -1;
  int folderWatch = -1;
  int ancestorWatch = -1;
  std::string nextComponent;  // the entry of the watched ancestor that leads to folder
#else
  int folderFd = -1;
  int ancestorFd = -1;
  std::map<int, std::string> entryFds;
#endif

  ~State() {
#if defined(__linux__)
    closeIfOpen(timer);
    closeIfOpen(inotify);
#else
    closeIfOpen(folderFd);
    closeIfOpen(ancestorFd);
    for (auto& entry : entryFds) ::close(entry.first);
#endif
    closeIfOpen(outer);
  }

  // One polling scan: compares the folder with the last scan.
  void scan(std::set<std::string>& names, bool& rescan) {
    if (!isDirectory(folder)) {
      if (folderSeen) rescan = true;
      folderSeen = false;
      entries.clear();
      return;
    }
    std::map<std::string, EntryStat> now;
    if (!listEntries(folder, now)) return;
    if (!folderSeen) {
      rescan = true;
      folderSeen = true;
      entries.swap(now);
      return;
    }
    const int64_t recent = realtimeNanoseconds() - int64_t(kWatchRecentMs) * 1000000LL;
    for (const auto& entry : now) {
      auto before = entries.find(entry.first);
      if (before == entries.end() || before->second != entry.second ||
          entry.second.modified > recent || entry.second.changed > recent) {
        names.insert(entry.first);
      }
    }
    for (const auto& entry : entries) {
      if (now.find(entry.first) == now.end()) names.insert(entry.first);
    }
    entries.swap(now);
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

constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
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

// Watches folder, or (when it is missing) its nearest existing ancestor.
// False when inotify refuses (watch limit, permission): poll instead.
bool arm(FolderWatch::State& s) {
  if (!eventsAllowed()) return false;
  if (s.folderWatch >= 0) ::inotify_rm_watch(s.inotify, s.folderWatch);
  if (s.ancestorWatch >= 0) ::inotify_rm_watch(s.inotify, s.ancestorWatch);
  s.folderWatch = s.ancestorWatch = -1;
  for (int attempt = 0; attempt < kArmAttempts; ++attempt) {
    int wd = ::inotify_add_watch(s.inotify, s.folder.c_str(), kFolderMask);
    if (wd >= 0) {
      s.folderWatch = wd;
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    std::string dir = s.folder;
    for (;;) {
      size_t slash = dir.find_last_of('/');
      if (slash == std::string::npos) return false;
      s.nextComponent = dir.substr(slash + 1);
      dir = slash == 0 ? "/" : dir.substr(0, slash);
      wd = ::inotify_add_watch(s.inotify, dir.c_str(), kAncestorMask);
      if (wd >= 0) break;
      if ((errno != ENOENT && errno != ENOTDIR) || dir == "/") return false;
    }
    s.ancestorWatch = wd;
    // The folder may have been made between the failed watch and now.
    if (!isDirectory(s.folder)) return true;
    ::inotify_rm_watch(s.inotify, wd);
    s.ancestorWatch = -1;
  }
  return false;
}

}  // namespace

bool FolderWatch::State::startPolling() {
  if (inotify >= 0) {
    ::epoll_ctl(outer, EPOLL_CTL_DEL, inotify, nullptr);
    closeIfOpen(inotify);
    folderWatch = ancestorWatch = -1;
  }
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
  bool rearm = false;
  const bool hadFolder = folderWatch >= 0;
  for (;;) {
    ssize_t got = ::read(inotify, buffer, sizeof buffer);
    if (got <= 0) break;  // EAGAIN: drained
    for (char* p = buffer; p < buffer + got;) {
      const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        rescan = true;
      } else if (event->wd == folderWatch && folderWatch >= 0) {
        if (event->mask & kFolderGone) {
          rearm = rescan = true;
        } else if (event->len > 0) {
          names.insert(event->name);
        }
      } else if (event->wd == ancestorWatch && ancestorWatch >= 0) {
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) ||
            (event->len > 0 && nextComponent == event->name)) {
          rearm = true;
        }
      }
    }
  }
  if (!rearm) return;
  if (!arm(*this)) {
    rescan = true;
    startPolling();
    return;
  }
  if (folderWatch >= 0 && !hadFolder) rescan = true;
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

// Registers each entry of the folder not watched yet and forgets those
// that are gone (closing a descriptor drops its event).
void syncEntryWatches(FolderWatch::State& s) {
  std::map<std::string, int> watched;
  for (auto& entry : s.entryFds) watched[entry.second] = entry.first;
  for (auto& entry : watched) {
    if (s.entries.find(entry.first) == s.entries.end()) {
      ::close(entry.second);
      s.entryFds.erase(entry.second);
    }
  }
  for (auto& entry : s.entries) {
    if (watched.find(entry.first) != watched.end()) continue;
    std::string path = s.folder + "/" + entry.first;
    int fd = ::open(path.c_str(), kEventOnlyFlags | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (addVnode(s.outer, fd)) {
      s.entryFds[fd] = entry.first;
    } else {
      ::close(fd);
    }
  }
}

// Watches folder, or its nearest existing ancestor when it is missing.
bool arm(FolderWatch::State& s) {
  if (!eventsAllowed()) return false;
  closeIfOpen(s.folderFd);
  closeIfOpen(s.ancestorFd);
  s.folderFd = ::open(s.folder.c_str(), kEventOnlyFlags | O_DIRECTORY | O_NOFOLLOW);
  if (s.folderFd >= 0) return addVnode(s.outer, s.folderFd);
  std::string dir = s.folder;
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
  closeIfOpen(folderFd);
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
  if (folderFd >= 0) syncEntryWatches(*this);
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
      if (fd == folderFd || fd == ancestorFd) {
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
  const bool hadFolder = folderFd >= 0;
  if (!arm(*this)) {
    rescan = true;
    startPolling();
    return;
  }
  scan(names, rescan);
  if (folderFd >= 0) syncEntryWatches(*this);
  if (hadFolder != (folderFd >= 0)) rescan = true;
}

#endif

FolderWatch* FolderWatch::create(const std::string& folder, bool forcePolling) {
  State* s = new (std::nothrow) State();
  if (s == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  s->folder = folder;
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
