// KVCacheStore: the file store of one session.
//
// Maps subdomains to store file names, seals and unseals document texts
// (MD5 digest, RC4 under the store key, file-name-safe Base64, scrambled),
// and reads and writes whole store files under flock locks:
//  - a plain read holds LOCK_SH only while it reads;
//  - a read for update (a document given) takes LOCK_EX and leaves the
//    descriptor open and locked in the document's documentFileHandle; the
//    next write of that document (or closeKVCDocumentFileHandle) releases it.
// Every lock waits without a time limit.
//
// Owns its cipher.  Used by the thread of its session only: every seal and
// unseal resets and advances the one cipher.
#ifndef KVCACHE_STORE_KVCACHESTORE_H
#define KVCACHE_STORE_KVCACHESTORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "KVCacheStatus.h"

class CRc4Encryptor;
class KVCacheDocument;

// The store folder path (machine-wide folder + "/Orlyn/KVCache"); creates
// the "Orlyn" folder when missing.  False, with path unchanged, when the
// machine-wide folder cannot be found or "Orlyn" cannot be created.
bool getKVCFolderPath(std::string& path);

class KVCacheStore {
 public:
  KVCacheStore();
  virtual ~KVCacheStore();
  KVCacheStore(const KVCacheStore&) = delete;
  KVCacheStore& operator=(const KVCacheStore&) = delete;

  // Obtains the store key and keys the cipher.  0; 3; 0x500|low byte of the
  // key provider's status; 0x550.  Does nothing once keyed.
  virtual KVCacheStatus initialize();

  // --- folder and naming ----------------------------------------------------
  KVCacheStatus createStoreFolder(const char* path);
  KVCacheStatus isValid();
  KVCacheStatus getCacheDocFileName(const char* subdomain, std::string& fileName);
  KVCacheStatus getSubdomainIDFromFileName(const std::string& fileName, std::string& subdomain);
  KVCacheStatus getAllKvCFileDocumentNames(std::vector<std::string>& names);

  // --- sealing --------------------------------------------------------------
  KVCacheStatus getSignature(const std::string& text, std::string& signature);
  KVCacheStatus EncryptCacheDoc(const std::string& input, std::string& output);
  static KVCacheStatus scramble(std::string& text);
  KVCacheStatus embedSignature(std::string& text);
  KVCacheStatus validateAndRemoveSignature(const char* bytes, int32_t length, std::string& text);

  // --- file I/O -------------------------------------------------------------
  // document null: plain read; otherwise read for update (see above).
  KVCacheStatus getCacheDocData(const std::string& fileName, std::string& text,
                                KVCacheDocument* document);
  KVCacheStatus readCacheDocDataAtPath(const std::string& path, std::string& text,
                                       KVCacheDocument* document);
  // Seals text in place and writes it as the store file fileName.
  KVCacheStatus createCacheDocWithData(const std::string& fileName, std::string& text,
                                       KVCacheDocument* document);
  KVCacheStatus writeCacheDocDataAtPath(const std::string& text, const std::string& path,
                                        KVCacheDocument* document);
  // Unlocks and closes *handle (when it is not -1) and sets it to -1.
  static KVCacheStatus closeKVCDocumentFileHandle(int* handle);
  bool handleCorruptedKVCFile(const std::string& fileName);
  KVCacheStatus deleteCacheDoc(const std::string& fileName);

  bool isKeyed() const { return m_keyed; }

 private:
  CRc4Encryptor* m_cipher;
  bool m_keyed;
};

// The store key provider.
class KVCacheKeyGenerator {
 public:
  // Fills key with the 32-character store key; 0 on success, nonzero when
  // the machine has no usable identity.
  KVCacheStatus getMachineKey(std::string& key);
};

#endif  // KVCACHE_STORE_KVCACHESTORE_H
