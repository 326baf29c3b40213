// KVCacheWatcher: the object behind a watcher handle (KVCacheWatch.h).
//
// Owns a store object (for the store key and the locked read), a folder
// watch on the store folder (platform layer), the last snapshot of every
// watched subdomain and of the features document, and the changes gathered
// but not yet read.
//
// Processing: the folder watch names changed entries; each name is mapped
// to its store file (a journal NAME.journal or NAME.journal.new to NAME,
// other names are dropped), the file is read again and compared with its
// snapshot, and the differences are added to the pending changes.  A file
// that cannot be read now keeps its old snapshot and is read again at the
// next processing (wait() comes back for it within kRetryMs), up to
// kRetryLimit times in a row; then it waits for its next event.
//
// The store folder is reached as sessions reach it, through the folder
// chain from the process's base folder: the folder watch watches the
// chain's folders, files are read by name through the store's plain read
// and the folder is listed through the chain's descriptor.  A chain that
// sessions refuse (a link another user could have planted, a folder
// another user controls) makes init fail with KVC_STATUS_OPEN_OR_LOCK_FAILED.
//
// A file that cannot be read when the watcher is made has no known state.
// What its entry was then (inode, size, times; or no entry) is kept: its
// first good read is the baseline when the entry is still exactly that
// (it was only locked, say), and is reported as a change from no document
// when the entry changed since (a commit wrote it), so that the first
// commit after an unreadable start is never taken for the starting point.
//
// One thread at a time.  The handle check: valid while m_self holds the
// object's own address (set by a successful init, cleared by close).
#ifndef KVCACHE_WATCH_KVCACHEWATCHER_H
#define KVCACHE_WATCH_KVCACHEWATCHER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KVCacheStatus.h"
#include "platform/PlatformFile.h"
#include "store/KVCacheStore.h"
#include "watch/KVCacheWatchSnapshot.h"

namespace kvc_platform {
class FolderWatch;
}

class KVCacheWatcher {
 public:
  // How soon a file that could not be read is tried again by wait().
  static constexpr int kRetryMs = 50;
  // How many reads in a row a file may fail before it waits for an event
  // (a file that stays unreadable must not keep the watcher busy).
  static constexpr int kRetryLimit = 20;

  KVCacheWatcher();
  ~KVCacheWatcher();
  KVCacheWatcher(const KVCacheWatcher&) = delete;
  KVCacheWatcher& operator=(const KVCacheWatcher&) = delete;

  // subdomains null: every subdomain.  KVC_STATUS_OK; KVC_STATUS_INVALID_ARGUMENT
  // an empty or reserved id; KVC_STATUS_OUT_OF_MEMORY; KVC_STATUS_KEY_UNAVAILABLE
  // (0x5xx) or KVC_STATUS_KEY_REFUSED no store key; KVC_STATUS_OPEN_OR_LOCK_FAILED
  // a folder of the chain is refused (logged); KVC_STATUS_UNUSABLE_CONTENT the
  // folder watch cannot be made.
  KVCacheStatus init(const std::vector<std::string>* subdomains, bool forcePolling);

  static bool isValidHandle(const KVCacheWatcher* handle) {
    return handle != nullptr && handle->m_self == handle;
  }
  void invalidateHandle() { m_self = nullptr; }

  int descriptor() const;
  bool polling() const;
  // See KVCacheWatcherWait.  KVC_STATUS_OK, KVC_STATUS_OUT_OF_MEMORY, or
  // KVC_STATUS_UNUSABLE_CONTENT when waiting failed.
  KVCacheStatus wait(int32_t timeoutMs, bool& ready);
  // Processes what is pending, then moves the gathered changes (sorted by
  // subdomain) into out.  KVC_STATUS_OK or KVC_STATUS_OUT_OF_MEMORY (the
  // changes then stay gathered).
  KVCacheStatus takeChanges(std::vector<std::pair<std::string, uint32_t>>& out);
  // Puts changes taken but not handed out back among the gathered ones.
  // Never throws: a change that cannot be kept is dropped.
  void giveBack(const std::vector<std::pair<std::string, uint32_t>>& changes) noexcept;

 private:
  // Collects from the folder watch and reads every changed file again.
  KVCacheStatus process();
  bool wanted(const std::string& subdomain) const;
  // The store file name that an entry name stands for, or "" for none.
  static std::string storeFileFor(const std::string& entry);
  // Reads one file again; false when it could not be read now.
  bool refreshFile(const std::string& fileName);
  bool refreshSubdomain(const std::string& subdomain, const std::string& fileName);
  bool refreshFeatures();
  // After a good read of fileName: whether what it differs in from the
  // last snapshot is reported (false: the first good read of a file that
  // could not be read at the start, and whose entry has not changed since,
  // which is the baseline).
  bool reportable(const std::string& fileName);
  // What the entry fileName of the store folder is now (absent when the
  // chain or the entry cannot be opened).
  struct EntryState {
    bool present = false;
    kvc_platform::FileInfo info;
  };
  EntryState entryState(const std::string& fileName) const;
  static bool sameEntry(const EntryState& a, const EntryState& b);
  // Every file worth reading on a rescan: the folder's store files and the
  // files of every subdomain with a snapshot.
  void allFiles(std::set<std::string>& files);
  // Reads each file again; a failure is noted for a retry.
  void refreshAll(const std::set<std::string>& files);

  KVCacheWatcher* m_self;
  KVCacheStore m_store;
  kvc_platform::FolderWatch* m_watch;
  std::string m_base;  // the base of the folder chain
  std::string m_featuresFile;
  bool m_all;
  std::set<std::string> m_only;
  std::map<std::string, KVCacheWatchSnapshot> m_subdomains;
  KVCacheFeaturesSnapshot m_features;
  // Store file name -> failed reads in a row, for files to read again.
  std::map<std::string, int> m_retry;
  // Files whose first reading failed, with their entry as it was just
  // before that reading: their first good read is the baseline while the
  // entry is unchanged, a change otherwise.
  std::map<std::string, EntryState> m_noBaseline;
  std::map<std::string, uint32_t> m_pending;
};

#endif  // KVCACHE_WATCH_KVCACHEWATCHER_H
