// Platform layer: watching one folder for changed entries.
//
// A FolderWatch tells which entries of the store folder were created,
// written, renamed or removed, through one descriptor that an event loop
// can poll.  It does not read any file; the layer above decides what a
// changed name means.
//
// The store folder is reached exactly as sessions reach it: through the
// folder chain of PlatformFolder.h (openStoreFolderChain: the same trust
// rule, links followed only where sessions follow them, nothing created).
// The event methods watch the folders of the chain through the descriptors
// the chain opened, never by their paths: on Linux inotify is given
// /proc/self/fd/N, which the kernel resolves to the folder held open on N,
// so another user who swaps an entry of a path cannot make the watch land
// on a folder of their own; on macOS kqueue takes the descriptors
// themselves.  Every batch of events opens the chain again and compares
// each folder with the one watched (device and inode); when the chain now
// leads elsewhere, or no longer leads to a store folder, everything is
// watched afresh and the whole folder is reported as changed (rescan).
// Where /proc cannot be had, the watch polls.
//
// Methods, picked when the watch is made:
//  - Linux: inotify on the store folder (close after write, renames,
//    removals) and on the folders above it (the entry that leads on).
//  - macOS: kqueue vnode events on the folders and on each entry in the
//    store folder.
//  - Polling, where neither can be had (inotify's watch limit is reached,
//    a file system that gives no events, no /proc) or when asked for: every
//    kWatchPollIntervalMs milliseconds the chain is opened again, the store
//    folder listed through its descriptor and each entry examined with
//    fstatat (inode, size, modification and change times); an entry whose
//    times are younger than kWatchRecentMs is reported at each scan until
//    it is older, since coarse file-system clocks can give two quick writes
//    of the same size one time.  Another folder than the last scan's is a
//    rescan.
//
// A store folder that cannot be opened (missing, or refused as sessions
// refuse it) is waited for: the folders of the chain that could be opened
// are watched (a missing base through its nearest existing ancestor, by
// path) and, once the store folder can be opened, the whole folder is
// reported as changed (rescan).  The same happens when the folder is
// removed or renamed away, and when the kernel's event queue overflowed.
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
  // Watches the store folder of the chain that starts at base (an absolute
  // path; none of the chain need exist).  forcePolling picks the polling
  // method even where events can be had.  Null, with errno set, when not
  // even polling can be set up (no descriptors left).
  static FolderWatch* create(const std::string& base, bool forcePolling);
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
