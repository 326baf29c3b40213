// The watcher object (KVCacheWatcher.h).
#include "watch/KVCacheWatcher.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "KVCacheWatch.h"
#include "document/KVCacheIds.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformFolder.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformWatch.h"
#include "support/KVCacheLog.h"

// Turns folder events into a per-subdomain set of change bits. After init has read the starting
// state, process() merges the names from events, retries and rescans into one set of store files,
// and refreshFile reads each again and compares it with its stored snapshot. Differences collect
// in m_pending, which wait() checks and takeChanges() empties. Everything that uses the folder
// watch needs a successful init first, because m_watch is null until then.
static_assert(KVC_WATCH_POLL_INTERVAL_MS == kvc_platform::kWatchPollIntervalMs,
              "the documented polling interval is the one the platform uses");

namespace {

constexpr const char kStoreExtension[] = ".kvc";

bool isReservedId(const std::string& id) {
  return id == kKVCMetaNodeID || id == kKVCSignatureNodeID || id == kKVCFeaturesSubDomain;
}

}  // namespace

KVCacheWatcher::KVCacheWatcher() : m_self(nullptr), m_watch(nullptr), m_all(true) {}

KVCacheWatcher::~KVCacheWatcher() {
  m_self = nullptr;
  delete m_watch;
}

// An empty list is not the same as a null one: it leaves m_all false and m_only empty, so no
// subdomain is reported. Any early return leaves m_self null, so the handle stays invalid.
KVCacheStatus KVCacheWatcher::init(const std::vector<std::string>* subdomains, bool forcePolling) {
  try {
    if (subdomains != nullptr) {
      for (const std::string& id : *subdomains) {
        if (id.empty() || isReservedId(id)) return KVC_STATUS_INVALID_ARGUMENT;
        m_only.insert(id);
      }
    }
    m_all = subdomains == nullptr;
    KVCacheStatus status = m_store.initialize();
    if (status != KVC_STATUS_OK) return status;
    status = m_store.getCacheDocFileName(kKVCFeaturesSubDomain, m_featuresFile);
    if (status != KVC_STATUS_OK) return status;
    if (!kvc_platform::commonFilesDirPath(m_base)) return KVC_STATUS_UNUSABLE_CONTENT;
    {
      // A chain that sessions refuse is refused here too; a missing one is
      // waited for.
      kvc_platform::StoreFolderChain chain;
      kvc_platform::StoreFolderError error;
      // Only ENOENT and ENOTDIR get past this test, so a store that does not exist yet can still
      // be watched.
      if (kvc_platform::openStoreFolderChain(m_base.c_str(), chain, &error) < 0 &&
          error.error != ENOENT && error.error != ENOTDIR) {
        kvcLog(
            KVC_LOG_ERROR, "ERROR:The store folder %s/%s/%s cannot be watched: %s %s. errno:%d-%s.",
            m_base.c_str(), kvc_platform::kMakerFolderName, kvc_platform::kStoreFolderName,
            error.folder.c_str(), error.reason, error.error, kvc_platform::errorText(error.error));
        return KVC_STATUS_OPEN_OR_LOCK_FAILED;
      }
    }
    // The watch comes first, so that a commit during the first reading is
    // seen by one or the other.
    m_watch = kvc_platform::FolderWatch::create(m_base, forcePolling);
    if (m_watch == nullptr) {
      return kvc_platform::lastError() == ENOMEM ? KVC_STATUS_OUT_OF_MEMORY
                                                 : KVC_STATUS_UNUSABLE_CONTENT;
    }
    std::set<std::string> files;
    allFiles(files);
    for (const std::string& file : files) {
      // The entry as it is before the reading: a commit after this point
      // changes it.
      EntryState before = entryState(file);
      if (!refreshFile(file)) {
        // The failed first read counts as attempt one, so 19 more failures in a row reach
        // kRetryLimit.
        m_retry[file] = 1;
        m_noBaseline[file] = before;
      }
    }
    // The first reads were compared with empty snapshots, so every wanted document found so far
    // stands here as a change.
    m_pending.clear();  // the first state is the baseline, not a change
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  m_self = this;
  return KVC_STATUS_OK;
}

int KVCacheWatcher::descriptor() const { return m_watch->descriptor(); }

bool KVCacheWatcher::polling() const { return m_watch->polling(); }

// Reserved ids are refused even when all subdomains are watched, which also keeps such nodes of
// the features document out of the reports.
bool KVCacheWatcher::wanted(const std::string& subdomain) const {
  if (isReservedId(subdomain)) return false;
  return m_all || m_only.count(subdomain) > 0;
}

// For example, "Yy1hcHA=.kvc.journal" gives "Yy1hcHA=.kvc", while ".kvc" (no stem) and "a.kvc.tmp"
// give "".
std::string KVCacheWatcher::storeFileFor(const std::string& entry) {
  // The file-name-safe Base64 alphabet has no '.', so a store file's name
  // is its stem, ".kvc", and then nothing or a journal's suffix.
  size_t dot = entry.find('.');
  if (dot == std::string::npos || dot == 0) return std::string();
  std::string file = entry.substr(0, dot) + kStoreExtension;
  std::string rest = entry.substr(dot);
  if (rest == kStoreExtension || rest == ".kvc.journal" || rest == ".kvc.journal.new") return file;
  return std::string();
}

void KVCacheWatcher::allFiles(std::set<std::string>& files) {
  files.insert(m_featuresFile);
  if (!m_all) {
    // Names come from the ids, not from a listing, so a file that is missing is read too and its
    // deletion is noticed.
    for (const std::string& id : m_only) {
      std::string file;
      if (m_store.getCacheDocFileName(id.c_str(), file) == KVC_STATUS_OK) files.insert(file);
    }
    return;
  }
  // A deleted file no longer appears in the listing below; adding the known subdomains lets a
  // rescan still find that it went.
  for (const auto& known : m_subdomains) {
    std::string file;
    if (m_store.getCacheDocFileName(known.first.c_str(), file) == KVC_STATUS_OK) {
      files.insert(file);
    }
  }
  std::vector<std::string> names;
  int folder = kvc_platform::openStoreFolder(m_base.c_str(),
                                             kvc_platform::StoreFolderAccess::OpenOnly, nullptr);
  if (folder >= 0) {
    kvc_platform::listFolder(folder, names);
    kvc_platform::closeFile(folder);
  }
  for (const std::string& name : names) {
    std::string file = storeFileFor(name);
    if (!file.empty()) files.insert(file);
  }
}

// A folder that cannot be opened and an entry that is missing both give present false, and
// sameEntry treats two such states as equal.
KVCacheWatcher::EntryState KVCacheWatcher::entryState(const std::string& fileName) const {
  EntryState state;
  int folder = kvc_platform::openStoreFolder(m_base.c_str(),
                                             kvc_platform::StoreFolderAccess::OpenOnly, nullptr);
  if (folder < 0) return state;
  state.present = kvc_platform::entryInfo(folder, fileName.c_str(), state.info,
                                          kvc_platform::StatTimes::Wanted) == 0;
  kvc_platform::closeFile(folder);
  return state;
}

bool KVCacheWatcher::sameEntry(const EntryState& a, const EntryState& b) {
  if (!a.present || !b.present) return a.present == b.present;
  return kvc_platform::sameFileState(a.info, b.info) && a.info.regular == b.info.regular &&
         a.info.folder == b.info.folder;
}

// Uses up the file's m_noBaseline mark, so it must run exactly once for each good read, even one
// that shows no difference. Otherwise a later commit would be judged against the old entry.
bool KVCacheWatcher::reportable(const std::string& fileName) {
  auto unknown = m_noBaseline.find(fileName);
  if (unknown == m_noBaseline.end()) return true;
  // Looked at after the good read: unchanged since the failed first
  // reading, the text read is the one that could not be read then.
  const bool changed = !sameEntry(unknown->second, entryState(fileName));
  m_noBaseline.erase(unknown);
  return changed;
}

// True means that no retry is needed, which includes names that map to no wanted subdomain. The
// features file is tested first because its own id is reserved and wanted() would turn it away.
bool KVCacheWatcher::refreshFile(const std::string& fileName) {
  std::string subdomain;
  if (fileName == m_featuresFile) return refreshFeatures();
  if (m_store.getSubdomainIDFromFileName(fileName, subdomain) == KVC_STATUS_OK &&
      wanted(subdomain)) {
    return refreshSubdomain(subdomain, fileName);
  }
  return true;
}

bool KVCacheWatcher::refreshSubdomain(const std::string& subdomain, const std::string& fileName) {
  KVCacheWatchSnapshot now;
  if (readSubdomainSnapshot(m_store, subdomain, fileName, now) != KVC_STATUS_OK) return false;
  const bool report = reportable(fileName);
  auto before = m_subdomains.find(subdomain);
  static const KVCacheWatchSnapshot kAbsent;
  uint32_t what = snapshotChanges(before != m_subdomains.end() ? before->second : kAbsent, now);
  // Bits add up until they are taken: a file deleted and then written again with plain values,
  // each seen by its own read, gives KVC_WATCH_DELETED and KVC_WATCH_VALUES together.
  if (what != 0 && report) m_pending[subdomain] |= what;
  if (now.present) {
    m_subdomains[subdomain] = std::move(now);
  } else if (before != m_subdomains.end()) {
    m_subdomains.erase(before);
  }
  return true;
}

bool KVCacheWatcher::refreshFeatures() {
  KVCacheFeaturesSnapshot now;
  if (readFeaturesSnapshot(m_store, m_featuresFile, now) != KVC_STATUS_OK) return false;
  const bool report = reportable(m_featuresFile);
  // Both maps are sorted: walk them side by side.
  auto a = m_features.begin();
  auto b = now.begin();
  // With old nodes a and c and new nodes b and c, a is reported as gone, b as new, and c only if
  // its printed text differs.
  while (a != m_features.end() || b != now.end()) {
    const std::string* changed = nullptr;
    if (b == now.end() || (a != m_features.end() && a->first < b->first)) {
      changed = &a->first;  // its node went
      ++a;
    } else if (a == m_features.end() || b->first < a->first) {
      changed = &b->first;  // its node came
      ++b;
    } else {
      if (a->second != b->second) changed = &a->first;
      ++a;
      ++b;
    }
    if (changed != nullptr && report && wanted(*changed)) {
      m_pending[*changed] |= KVC_WATCH_FEATURES;
    }
  }
  // The swap waits until the walk is over, since the iterators and changed point into both maps.
  // Unwanted nodes are stored too; only the reporting is filtered.
  m_features.swap(now);
  return true;
}

void KVCacheWatcher::refreshAll(const std::set<std::string>& files) {
  for (const std::string& file : files) {
    if (refreshFile(file)) {
      m_retry.erase(file);
    } else if (++m_retry[file] >= kRetryLimit) {
      m_retry.erase(file);
    }
  }
}

KVCacheStatus KVCacheWatcher::process() {
  try {
    std::set<std::string> names;
    bool rescan = false;
    m_watch->collect(names, rescan);
    std::set<std::string> files;
    // The names are copied because refreshAll erases from m_retry and adds to it while it works
    // through the set.
    for (const auto& retry : m_retry) files.insert(retry.first);
    if (rescan) allFiles(files);
    for (const std::string& name : names) {
      std::string file = storeFileFor(name);
      if (!file.empty()) {
        files.insert(file);
        m_retry.erase(file);  // a new event: a fresh run of attempts
      }
    }
    refreshAll(files);
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}

// Processing comes before any sleep, so a time out of 0 still makes one full pass. A negative one
// sets no deadline. Running out of time returns KVC_STATUS_OK with ready false.
KVCacheStatus KVCacheWatcher::wait(int32_t timeoutMs, bool& ready) {
  ready = false;
  const int64_t deadline = timeoutMs >= 0 ? kvc_platform::monotonicMilliseconds() + timeoutMs : -1;
  for (;;) {
    KVCacheStatus status = process();
    if (status != KVC_STATUS_OK) return status;
    if (!m_pending.empty()) {
      ready = true;
      return KVC_STATUS_OK;
    }
    int64_t slice = -1;
    if (deadline >= 0) {
      slice = deadline - kvc_platform::monotonicMilliseconds();
      if (slice <= 0) return KVC_STATUS_OK;
    }
    // With a retry due, 200 ms left becomes a 50 ms sleep, 30 ms left stays 30, and an endless
    // wait also becomes 50.
    if (!m_retry.empty() && (slice < 0 || slice > kRetryMs)) slice = kRetryMs;
    if (kvc_platform::waitReadable(descriptor(), static_cast<int>(slice)) < 0) {
      // An interrupting signal ends the wait early with ready false, leaving the caller to decide
      // whether to wait again.
      return kvc_platform::lastError() == EINTR ? KVC_STATUS_OK : KVC_STATUS_UNUSABLE_CONTENT;
    }
  }
}

KVCacheStatus KVCacheWatcher::takeChanges(std::vector<std::pair<std::string, uint32_t>>& out) {
  process();  // a failure leaves files for the next round; what is gathered still goes out
  try {
    // The changes are copied before m_pending is cleared, so running out of memory loses none of
    // them. The map's order makes the list sorted by subdomain.
    std::vector<std::pair<std::string, uint32_t>> changes(m_pending.begin(), m_pending.end());
    out.swap(changes);
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  m_pending.clear();
  return KVC_STATUS_OK;
}

void KVCacheWatcher::giveBack(
    const std::vector<std::pair<std::string, uint32_t>>& changes) noexcept {
  for (const auto& change : changes) {
    try {
      // Merging with OR keeps bits gathered since the changes were taken. If memory runs out, the
      // entries already merged stay and the rest are dropped.
      m_pending[change.first] |= change.second;
    } catch (const std::bad_alloc&) {
      return;
    }
  }
}
