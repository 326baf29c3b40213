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
// The store folder is writable by every user, so every store file is opened
// through the platform's safe open: an entry that is not a plain single-link
// regular file (symlink, hard link, folder, FIFO, device) is refused as a
// file that cannot be opened (0x30C), and nothing is read from or written
// to it.  A write reports success only when all its bytes reached the file.
// Damaged files are moved aside to NAME.damaged, never destroyed.
//
// Torn writes: a store file is rewritten in place (other processes hold and
// wait on the lock of the file itself, so it is never replaced by rename),
// and a writer that dies in the middle of its write, or between the write
// and the truncation, would leave a file that reads back damaged.  So every
// write first puts the complete sealed text into the journal NAME.journal
// beside the file (written whole as NAME.journal.new, then renamed, so the
// journal is at any moment absent or complete), then rewrites the file, and
// removes the journal once the file holds exactly the new text.  Both steps
// run under the file's LOCK_EX.  A reader, once granted its lock on the file
// (so no writer is active), uses a journal whose signature verifies under
// the store key instead of the file's content: it is the text of a write
// that did not finish.  Readers never change the journal; the next writer
// replaces and removes it, and deleteCacheDoc removes it before the file.
// A journal that does not verify is ignored.  Names ending in ".journal" or
// ".journal.new" are not store file names (".kvc").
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
  // Sealing needs the key (2 without it).  validateAndRemoveSignature always
  // returns 0; it may throw std::bad_alloc, which getCacheDocData turns
  // into 2.
  KVCacheStatus getSignature(const std::string& text, std::string& signature);
  KVCacheStatus EncryptCacheDoc(const std::string& input, std::string& output);
  static KVCacheStatus scramble(std::string& text);
  KVCacheStatus embedSignature(std::string& text);
  KVCacheStatus validateAndRemoveSignature(const char* bytes, int32_t length, std::string& text);
  // The strict, silent form of unsealing: true only for a complete sealed
  // text -- right before its last "</KVCInfo>" stands a signature node of
  // the sealed form holding the signature, under the store key, of
  // everything else.  Only then is text set (to the unsealed text).  Logs
  // nothing; may throw std::bad_alloc.
  bool unsealVerified(const std::string& sealedText, std::string& text);

  // --- file I/O -------------------------------------------------------------
  // document null: plain read; otherwise read for update (see above).
  KVCacheStatus getCacheDocData(const std::string& fileName, std::string& text,
                                KVCacheDocument* document);
  KVCacheStatus readCacheDocDataAtPath(const std::string& path, std::string& text,
                                       KVCacheDocument* document);
  // Seals text in place and writes it as the store file fileName.
  KVCacheStatus createCacheDocWithData(const std::string& fileName, std::string& text,
                                       KVCacheDocument* document);
  // 0 only when the whole text reached the file, was truncated to its length
  // and flushed; 0x30C when the file cannot be opened or locked; 2 when the
  // seek, the write, the truncation or the flush fails; 5 without document.
  // Always releases the document's handle.
  KVCacheStatus writeCacheDocDataAtPath(const std::string& text, const std::string& path,
                                        KVCacheDocument* document);
  // Unlocks and closes *handle (when it is not -1) and sets it to -1.
  static KVCacheStatus closeKVCDocumentFileHandle(int* handle);
  // Moves the damaged store file fileName aside to fileName + ".damaged" in
  // the store folder (replacing an older one); true when it was moved.
  // Refuses names shorter than five characters and entries that are not
  // regular single-link files.  Takes no lock.
  bool handleCorruptedKVCFile(const std::string& fileName);
  KVCacheStatus deleteCacheDoc(const std::string& fileName);

  bool isKeyed() const { return m_keyed; }

 protected:
  // Fills key with the store key; 0 or the key provider's nonzero status.
  // The default asks KVCacheKeyGenerator; tests substitute a provider.
  virtual KVCacheStatus obtainStoreKey(std::string& key);

 private:
  // The journal of the store file at path (see KVCacheStoreJournal.cpp).
  static std::string journalPathOf(const std::string& path);
  // True, with text unsealed, when path's journal holds a complete sealed
  // text.  The caller holds a lock on path.  May throw std::bad_alloc.
  bool readJournal(const std::string& path, std::string& text);
  // Puts sealedText into path's journal: 0; 0x30C when it cannot be
  // opened; 2 when it cannot be written or moved into place.  The caller
  // holds LOCK_EX on path.  On failure no journal was changed.
  KVCacheStatus writeJournal(const std::string& path, const std::string& sealedText);
  // False when the journal's names would be longer than the file system
  // allows: such a file is written without a journal.
  static bool journalFits(const std::string& path);
  // Removes path's journal (and a leftover NAME.journal.new), if any.
  static void removeJournal(const std::string& path);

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
