// KVCache: the session object behind every session handle.
//
// Owns its file store (by value) and every document in its document cache,
// one per subdomain the session touched.  Reads and writes work on the cached
// documents; store files are read when a subdomain is first touched and
// written only by syncToFile() (the commit), which empties the cache.
//
// A subdomain that the session only reads is cached as its stored text
// (KVCacheStoredText) instead, as long as the scanner understands the text:
// plain values, key lists and listings are answered from the text, and the
// document's tree is built from that same text -- the session's snapshot,
// never a new read of the file -- the first time the session changes the
// subdomain, reads a typed record or otherwise asks for the document.  The
// stored text stays cached beside the document until the commit or close,
// so that values it handed out stay valid.
//
// A commit that wrote a subdomain without a tree keeps the text it wrote,
// scanned (m_committedTexts), but never answers from it: the next read of
// the subdomain reads the file as a fresh read does -- with the same
// statuses, log lines and handling of damaged files, and seeing whatever
// other processes committed since -- and only when the file holds that
// very text is the kept scan used instead of scanning it again.
//
// Threads: every call through the session interface holds a KVCache::Call,
// which serialises the calls of one session on its mutex, so a session may
// be shared by threads; separate sessions run in parallel.  The only state
// shared between sessions is the process-wide logging callback
// (support/KVCacheLog.h) and settings.
//
// Processes: a session belongs to the process that created it.  A child
// made by fork() holds a copy of it, uncommitted changes included, which
// the parent will commit itself; Call refuses the copy (0xB), so no change
// is ever applied twice.
//
// The handle check: a handle is valid when it is non-null and m_self holds
// the object's own address.  m_self is set by a successful initKVCache() and
// cleared by close before destruction.
#ifndef KVCACHE_SESSION_KVCACHESESSION_H
#define KVCACHE_SESSION_KVCACHESESSION_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KVCacheRecords.h"
#include "KVCacheStatus.h"
#include "document/KVCacheStoredText.h"
#include "platform/PlatformProcess.h"
#include "store/KVCacheStore.h"

class KVCacheDocument;

class KVCache {
 public:
  KVCache();
  virtual ~KVCache();

  KVCache(const KVCache&) = delete;
  KVCache& operator=(const KVCache&) = delete;

  // --- frame: logging -----------------------------------------------------
  // Stores the callback (null switches logging off); always returns
  // KVC_STATUS_OK.
  static KVCacheStatus SetLoggingMethod(KVCLoggingFunction callback);
  // Formats into a 1024-byte buffer (longer output is cut to 1023
  // characters) and hands it to the callback, if one is installed.
  static void LogMsg(KVCLogLevel level, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  // --- life cycle and the handle check ------------------------------------
  KVCacheStatus initKVCache(KVCacheType type);
  // True when handle is non-null and names a live, initialised session.
  static bool isValidHandle(const KVCache* handle) {
    return handle != nullptr && handle->m_self == handle;
  }
  // Clears the self-reference; used by close before destruction.
  void invalidateHandle() { m_self = nullptr; }
  // The text of the session's last failed call, kept by the session
  // interface (api/KVCacheCallReport.h); "" until a call fails.
  std::string& lastError() { return m_lastError; }

  // --- one call at a time, in its own process ------------------------------
  // Held by every session function for as long as it uses the session.  It
  // refuses, touching nothing of the session:
  //  - a handle that is not a live session: 4, not logged;
  //  - a session another process created (the copy a child of fork()
  //    inherited): 0xB, logged; the session's mutex is not touched, since
  //    the fork may have copied it locked;
  //  - a call from inside a call of the same session on the same thread
  //    (the logging callback calling back): 0xC, instead of a deadlock; not
  //    logged, since the line would go to that same callback.
  // Otherwise it waits for the session's mutex and starts a span of the
  // store's LockDeadline, so that the call's lock waits share one bound.
  class Call {
   public:
    explicit Call(KVCache* session);
    ~Call() { release(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // 0 when the call may use the session.
    KVCacheStatus status() const { return m_status; }
    // Gives the mutex back before the end of the scope (close does so
    // before it destroys the session).
    void release();

   private:
    static KVCacheStatus refuseInherited();
    KVCache* m_locked = nullptr;
    KVCacheStatus m_status = KVC_STATUS_OK;
  };

  // Makes the lock waits of all later calls share one span of the store's
  // LockDeadline (one bound for a whole command); see
  // api/KVCacheCommandDeadline.h.
  void holdLockDeadline() { m_store.lockDeadline().hold(); }

  // --- argument checks ----------------------------------------------------
  // True, after the level 3 line "Warn:Invalid argument subdomain is
  // reserved: <id>", when subdomain is an id the library keeps for its own
  // records: the meta node, the signature node or the features document.
  // Every method that changes or deletes through a subdomain refuses these
  // with KVC_STATUS_INVALID_ARGUMENT after its null and empty checks, so no caller can change those
  // records as a subdomain (deleting the features document, or the meta
  // node inside it, would lose every subdomain's features); the features
  // methods reach the features document internally.  Reads take these ids
  // as any other subdomain: they change nothing.
  static bool isReservedSubDomain(const char* subdomain);

  // --- document cache -----------------------------------------------------
  // The cached document, else the one loaded from the store
  // (KVC_STATUS_NO_STORE_FILE when the store has none).  The document stays
  // owned by the cache.  *read, when given, is what the store's read of the
  // file said (a default ReadResult when the lookup read no file).
  KVCacheStatus getCachedKVCDocument(const char* subdomain, KVCacheDocument** outDocument,
                                     KVCacheStore::ReadResult* read = nullptr);
  KVCacheStatus loadKVCDocument(const char* subdomain, KVCacheDocument** outDocument,
                                KVCacheStore::ReadResult* read = nullptr);
  // A new document for a subdomain without a file; owned by the caller
  // until the caller puts it into the cache.
  KVCacheStatus newKVCDocument(const char* subdomain, KVCacheDocument** outDocument);
  // Process-wide: whether reads and listings use stored texts (the default)
  // or always build the tree.  Both give the same results; the switch lets
  // the differential tests and the fuzz target run the two side by side.
  // Set it while no session is open.
  static void setReadsWithoutTree(bool enabled);
  static bool readsWithoutTree();
  // True for the status of a lookup (and what its read said) after which a
  // write starts a new document, as for a subdomain without a file: there
  // is none (KVC_STATUS_NO_STORE_FILE), the file was damaged
  // (KVC_STATUS_DAMAGED_DOCUMENT; the read moved it aside, or the commit
  // keeps it), or the entry at its name cannot be used (the commit replaces
  // it).
  static bool writesAsNew(KVCacheStatus status, const KVCacheStore::ReadResult& read);
  // True for the status of a lookup (and what its read said) that met a
  // store file this library refuses to read: one larger than the store's
  // bound, or one holding a NUL byte inside its document
  // (KVC_STATUS_READ_FAILED without a failed system call).  No write goes to
  // its subdomain -- no commit may replace what it cannot read -- and
  // deleting the subdomain removes the file.
  static bool refusedFile(KVCacheStatus status, const KVCacheStore::ReadResult& read);

  // --- plain values -------------------------------------------------------
  KVCacheStatus setValue(const char* subdomain, const char* key, const char* value);
  KVCacheStatus getValue(const char* subdomain, const char* key, const char** outValue);
  KVCacheStatus getAllKeysFromSubDomain(const char* subdomain, char*** outList);
  KVCacheStatus deleteSubDomain(const char* subdomain);
  KVCacheStatus deleteKeyInSubDomain(const char* subdomain, const char* key);
  KVCacheStatus resetCachedDocumentsTimeStamp();
  KVCacheStatus isValid(bool* outIsValid);
  KVCacheType getSessionType() const { return m_sessiontype; }
  KVCacheStatus getVersion(int* major, int* minor, int* micro, const char** banner);

  // --- enumeration and commit ---------------------------------------------
  KVCacheStatus getAllSubDomains(char*** outSubDomainStrList);
  // The subdomains (by store file name) whose store files the last
  // getAllSubDomains could not read, with the read's status: damaged files,
  // entries that cannot be used, files held locked past the lock timeout.
  // The features document appears under "__kvc_features__".  A list that
  // left none out returns an empty vector.
  const std::vector<std::pair<std::string, KVCacheStatus>>& unreadSubdomains() const {
    return m_unreadSubdomains;
  }
  KVCacheStatus syncToFile();
  // Drops the snapshot of every subdomain the session has not changed (in
  // KVCacheRefresh.cpp), so that its next read loads what the store holds
  // now; subdomains with changes keep their snapshot and their changes.
  // Always 0.
  KVCacheStatus refresh();

  // --- typed records ------------------------------------------------------
  KVCacheStatus getRadavaData(const char* subdomain, KVCRadavaData* outData);
  KVCacheStatus setRadavaData(const char* subdomain, const KVCRadavaData* data);
  static KVCacheStatus freeRadavaData(KVCRadavaData* data);

  KVCacheStatus setInstallerProductInfo(const char* subdomain, asnInst_InstallerProductInfo* info);
  KVCacheStatus getInstallerProductInfo(const char* subdomain,
                                        asnInst_InstallerProductInfo* outInfo);

  KVCacheStatus getFeatures(const char* subdomain, KVCFeatures* outFeatures);
  KVCacheStatus setFeatures(const char* subdomain, const KVCFeatures* features);
  KVCacheStatus getFeature(const char* subdomain, const char* featureID, int32_t* outStatus);
  KVCacheStatus setFeature(const char* subdomain, const char* featureID, int32_t status);
  KVCacheStatus deleteAllFeaturesFromSubDomain(const char* subdomain);
  static KVCacheStatus freeFeatures(KVCFeatures* features);

 private:
  // A subdomain read from its file and answered without a tree.  parsed:
  // its document has been built and is in m_documents, which then answers.
  //
  // Plain values the session sets in such a subdomain are kept here too
  // (setOrder: the keys in the order first set; setValues: their values), so
  // that a write needs no tree either: the commit splices them into the
  // stored text when it can (KVCacheStoredText::mergedWith), and the
  // document built later replays them in their order.
  struct StoredSubdomain {
    std::string fileName;
    std::unique_ptr<KVCacheStoredText> text;
    bool parsed = false;
    std::vector<std::string> setOrder;
    std::map<std::string, std::string, std::less<>> setValues;
    bool hasSetValues() const { return !setOrder.empty(); }
  };

  // For plain reads: 0 with *outDocument when the session holds the
  // subdomain's document, else with *outStored, the cached or newly read
  // stored text; a text the scanner refuses, or one whose document would
  // change as it loads, is loaded as a document as getCachedKVCDocument
  // does.  Other statuses, and *read, as getCachedKVCDocument's.  Both stay
  // owned by the session.
  KVCacheStatus getReadableSubdomain(const char* subdomain, KVCacheDocument** outDocument,
                                     StoredSubdomain** outStored,
                                     KVCacheStore::ReadResult* read = nullptr);
  // setValue on a subdomain the session holds as a stored text.
  KVCacheStatus setValueWithoutTree(StoredSubdomain& stored, const char* key, const char* value);
  // The commit of a stored text with values set (in KVCacheCommit.cpp).
  KVCacheStatus commitWithoutTree(const std::string& subdomain, StoredSubdomain& stored);

  // The stored text a commit of this session wrote for subdomain as its
  // file fileName, when text (just read from that file) is that same text:
  // its scan is then already made.  Null otherwise; either way the kept
  // text is given up.
  std::unique_ptr<KVCacheStoredText> committedText(const char* subdomain,
                                                   const std::string& fileName,
                                                   const std::string& text);

  // Names the subdomain's store file and reads it plainly (what the read
  // found in *read when read is not null); a file the read found damaged is
  // moved aside.  The read's status, which the store has logged.
  KVCacheStatus readSubdomainFile(const char* subdomain, std::string& fileName, std::string& text,
                                  KVCacheStore::ReadResult* read);
  // Puts document into the cache under subdomain and gives up its ownership
  // to the cache; KVC_STATUS_OUT_OF_MEMORY (logged), with document still
  // owned by the caller, when the cache cannot grow.
  KVCacheStatus cacheDocument(const char* subdomain, std::unique_ptr<KVCacheDocument>& document);
  // Steps 4 to 6 of loading: a document from the stored text, cached.
  KVCacheStatus documentFromText(const char* subdomain, const std::string& fileName,
                                 const std::string& text, KVCacheDocument** outDocument);

  static std::atomic<bool> s_readsWithoutTree;

  KVCache* m_self;
  KVCacheType m_sessiontype;
  // Call's state: the mutex, the thread inside a call (none: a default
  // id), and the process generation the session was created in.
  std::mutex m_callMutex;
  std::atomic<std::thread::id> m_caller{};
  uint64_t m_generation = 0;
  // Both caches compare with std::less<>, so that a lookup by an id's
  // string_view copies nothing.
  std::map<std::string, KVCacheDocument*, std::less<>> m_documents;
  std::map<std::string, StoredSubdomain, std::less<>> m_storedTexts;
  // The texts the last commit wrote without a tree, scanned, by subdomain:
  // never answers by themselves -- a later read of the subdomain reads the
  // file as any read does, and takes the kept scan only when the file still
  // holds that text (committedText).
  struct CommittedText {
    std::string fileName;
    std::unique_ptr<KVCacheStoredText> text;
  };
  std::map<std::string, CommittedText, std::less<>> m_committedTexts;
  KVCacheStore m_store;
  std::vector<std::pair<std::string, KVCacheStatus>> m_unreadSubdomains;
  // Subdomains deleted in this session while their store file could not be
  // read (refusedFile): a commit that writes one again removes that file
  // first, as the deletion alone would have.
  std::set<std::string> m_deletedUnreadFiles;
  std::string m_lastError;
};

// Inline: every call of the session interface passes here, warm reads of a
// few tens of nanoseconds included.
inline KVCache::Call::Call(KVCache* session) {
  if (!isValidHandle(session)) {
    m_status = KVC_STATUS_INVALID_ARGUMENT;
    return;
  }
  if (session->m_generation != kvc_platform::processGeneration()) {
    m_status = refuseInherited();
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  // Only this thread ever stores its own id, so the relaxed load sees it
  // exactly when this thread is inside a call of the session.  Not logged:
  // the line would go to the very callback that called back.
  if (session->m_caller.load(std::memory_order_relaxed) == self) {
    m_status = KVC_STATUS_SESSION_BUSY;
    return;
  }
  session->m_callMutex.lock();
  session->m_caller.store(self, std::memory_order_relaxed);
  session->m_store.lockDeadline().start();
  m_locked = session;
}

inline void KVCache::Call::release() {
  if (m_locked == nullptr) return;
  m_locked->m_store.lockDeadline().stop();
  m_locked->m_caller.store(std::thread::id(), std::memory_order_relaxed);
  m_locked->m_callMutex.unlock();
  m_locked = nullptr;
}

#endif  // KVCACHE_SESSION_KVCACHESESSION_H
