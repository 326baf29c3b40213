// Platform layer: watching one folder for changed entries.
//
// A FolderWatch tells which entries of one folder (the store folder) were
// created, written, renamed or removed, through one descriptor that an
// event loop can poll.  It does not read any file; the layer above decides
// what a changed name means.
//
// Methods, picked when the watch is made:
//  - Linux: inotify on the folder (close after write, renames, removals).
//  - macOS: kqueue vnode events on the folder and on each entry in it.
//  - Polling, where neither can be had (inotify's watch limit is reached,
//    a file system that gives no events) or when asked for: every
//    kWatchPollIntervalMs milliseconds the folder is listed and each entry
//    is examined with fstatat (inode, size, modification and change
//    times); an entry whose times are younger than kWatchRecentMs is
//    reported at each scan until it is older, since coarse file-system
//    clocks can give two quick writes of the same size one time.
//
// A folder that does not exist (a link in its place counts as none, since
// the store never follows one) is waited for: the nearest existing ancestor
// is watched (or, polling, the path is examined at each scan) and, once the
// folder is there, the whole folder is reported as changed (rescan).  The
// same happens when the folder is removed or renamed away, and when the
// kernel's event queue overflowed.
//
// The descriptor stays the same for the life of the watch, also when the
// watch falls back to polling later.  It becomes readable when something
// may have changed; collect() drains it.  Readable with nothing collected is
// possible (a write of an entry that ends as it was).
//
// One thread at a time.  The watch owns its descriptors.
#ifndef KVCACHE_PLATFORM_PLATFORMWATCH_H
#define KVCACHE_PLATFORM_PLATFORMWATCH_H

#include <cstdint>
#include <set>
#include <string>

namespace kvc_platform {

// The scan interval of the polling method.
constexpr int kWatchPollIntervalMs = 200;
// Entries modified less than this long before a scan are reported again.
constexpr int kWatchRecentMs = 1000;

class FolderWatch {
 public:
  // Watches folder (an absolute path; it need not exist).  forcePolling
  // picks the polling method even where events can be had.  Null, with
  // errno set, when not even polling can be set up (no descriptors left).
  static FolderWatch* create(const std::string& folder, bool forcePolling);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Pollable for reading; owned by the watch.
  int descriptor() const;
  // True when the polling method is in use.
  bool polling() const;
  // Takes what is pending without blocking: adds the names of entries of
  // the folder that changed to names, and sets rescan when any entry may
  // have changed.  Names are plain entry names, never paths.
  void collect(std::set<std::string>& names, bool& rescan);

  struct State;

 private:
  explicit FolderWatch(State* state);
  State* m_state;
};

// For tests: while refused is set, inotify and kqueue count as unavailable
// (as when inotify's watch limit is reached), so a watch made, or one that
// must watch its folder afresh, from then on polls.  Process-wide.
void setEventWatchRefused(bool refused);

// Waits until fd is readable or timeoutMs milliseconds passed (negative:
// without limit).  1 readable, 0 time out, -1 with errno set on failure or
// when a signal interrupted the wait (EINTR).
int waitReadable(int fd, int timeoutMs);
// A monotonic clock in milliseconds, for time outs.
int64_t monotonicMilliseconds();

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMWATCH_H
