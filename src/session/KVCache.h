// KVCache: the session object behind every session handle.
//
// Owns its file store (by value) and every document in its document cache,
// one per subdomain the session touched.  Reads and writes work on the cached
// documents; store files are read when a subdomain is first touched and
// written only by syncToFile() (the commit), which empties the cache.
//
// Threads: one thread at a time per session.  The only state shared between
// sessions is the process-wide logging callback (support/KVCacheLog.h).
//
// The handle check: a handle is valid when it is non-null and m_self holds
// the object's own address.  m_self is set by a successful initKVCache() and
// cleared by close before destruction.
#ifndef KVCACHE_SESSION_KVCACHE_H
#define KVCACHE_SESSION_KVCACHE_H

#include <map>
#include <set>
#include <string>

#include "KVCacheRecords.h"
#include "KVCacheStatus.h"
#include "store/KVCacheStore.h"

class KVCacheDocument;

class KVCache {
 public:
  KVCache();
  virtual ~KVCache();

  KVCache(const KVCache&) = delete;
  KVCache& operator=(const KVCache&) = delete;

  // --- frame: logging -----------------------------------------------------
  // Stores the callback (null switches logging off); always returns 0.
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

  // --- argument checks ----------------------------------------------------
  // True, after the level 3 line "Warn:Invalid argument subdomain is
  // reserved: <id>", when subdomain is an id the library keeps for its own
  // records: the meta node, the signature node or the features document.
  // Every method that takes a subdomain refuses these with 4 after its null
  // and empty checks, so no caller reaches those records as a subdomain; the
  // features methods reach the features document internally.
  static bool isReservedSubDomain(const char* subdomain);

  // --- document cache -----------------------------------------------------
  // The cached document, else the one loaded from the store (0x301 when the
  // store has none).  The document stays owned by the cache.
  KVCacheStatus getCachedKVCDocument(const char* subdomain, KVCacheDocument** outDocument);
  KVCacheStatus loadKVCDocument(const char* subdomain, KVCacheDocument** outDocument);
  // A new document for a subdomain without a file; owned by the caller
  // until the caller puts it into the cache.
  KVCacheStatus newKVCDocument(const char* subdomain, KVCacheDocument** outDocument);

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
  KVCacheStatus syncToFile();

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
  KVCache* m_self;
  KVCacheType m_sessiontype;
  std::map<std::string, KVCacheDocument*> m_documents;
  KVCacheStore m_store;
};

#endif  // KVCACHE_SESSION_KVCACHE_H
