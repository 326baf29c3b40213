// KVCacheStore: the file store of one session.
//
// Maps subdomains to store file names, seals and unseals document texts
// (MD5 digest, RC4 under the store key, file-name-safe Base64, scrambled),
// and reads and writes whole store files under flock locks:
//  - a plain read holds LOCK_SH only while it reads;
//  - a read for update (a KVCacheFileHold given) takes LOCK_EX and leaves the
//    descriptor open and locked in the hold's fileHandle; the next write
//    through that hold (or closeKVCDocumentFileHandle) releases it.
// Every lock waits for at most the process-wide lock timeout
// (KVCacheSetLockTimeout; 30 s by default), and all the waits of the store
// share its LockDeadline: its session starts a span of it for every call,
// so the waits of one call (a listing of many files, a commit of many
// subdomains) together wait at most about one timeout.
//
// The store folder is reached through the folder chain (see
// platform/PlatformFolder.h, walked once per process and then checked,
// platform/PlatformKnownFolder.h), never following a link, and every file
// in it is named relative to the folder's descriptor.  It is writable by
// every user, so every store file is opened through the platform's safe
// open, and a write reports success only when all its bytes reached the
// file.
//
// Entries that are not this library's usable files: a symlink, a folder, a
// FIFO, socket or device, a file with more than one link, a file under
// another process's lease, or one this user may not open.  Nothing is read
// from or written to such an entry.  A plain read reports it
// (KVC_STATUS_OPEN_OR_LOCK_FAILED; KVC_STATUS_UNREADABLE for a file this
// user may not open) with a line that names the file, says
// what is wrong and what the next commit does; its ReadResult says what it
// found.  The next read for update (a commit's) replaces it under the
// store folder's LOCK_EX, the lock every creation of a store file takes too,
// so that no two commits ever both replace an entry or create a file: an
// entry that holds no bytes (symlink, FIFO, socket, device, empty folder) is
// removed, every other one is moved aside to a damaged name (never copied:
// the bytes of a linked file may be anyone's), and the commit then creates
// the file and merges into it as into any new file.  Deleting a subdomain
// removes such an entry (a folder with entries is moved aside).
//
// A read for update holds the lock of the file that is at the name when the
// lock is granted: a file moved aside, removed or replaced while the read
// waited for its lock is let go and the name opened again.
//
// Damaged files are never destroyed and never lost with an update.  A plain
// read that finds a file damaged moves it aside, under the file's LOCK_EX
// and only when the name still holds the file it found damaged, unchanged.
// A commit that finds it damaged keeps it: under the LOCK_EX it holds, it
// writes a durable copy of the bytes it read to a damaged name, and then
// rewrites the file in place with the session's changes merged into an
// empty document, like any write; commits waiting for the lock merge into
// that.  Damaged names: NAME.damaged, NAME.damaged.1 ... NAME.damaged.9
// (a name too long for them: kvcd-<MD5 of NAME in hex> in place of NAME);
// the first that is free is taken, else one that holds neither a folder nor
// a regular file, else the one whose regular file is oldest; when planted
// folders hold all ten, NAME.damaged.<unique text>, a name no one can hold
// in advance.

// Commits that survive a power cut: a store file is rewritten in place
// (other processes hold and wait on the lock of the file itself, so it is
// never replaced by rename), and a write interrupted by a crash, a power cut
// or an I/O error would leave it torn.  So every store file NAME has one
// journal beside it -- NAME.journal, or a fixed-length name derived from NAME
// when that would not fit (journalNameOf) -- created once and then rewritten
// in place, never truncated to 0.  It holds a header (PENDING: a write is
// under way; IDLE: nothing to apply), the digests of the 512-byte pieces of
// the text the write replaces, and the complete new text (the byte layout is
// in KVCacheStoreJournal.cpp).  Every write, under the file's LOCK_EX:
//   1. makes sure the file holds a complete, durable text (flushing it unless
//      the journal is IDLE, or restoring it from a journal that stands in for
//      it by the reader's rule);
//   2. writes the journal (PENDING, the digests of the file's current bytes,
//      the new text) from offset 0 and flushes its data (and the folder, when
//      the journal or the file is new); the digests are those this store
//      computed for its last write when the file still holds that text byte
//      for byte, and the new text's digest comes from the seal's pass;
//   3. rewrites the file in place, truncates and flushes its data;
//   4. marks the journal IDLE in place (not flushed: a PENDING journal that a
//      crash brings back beside the whole file is ignored).
// A reader uses a journal's text only for a file torn by the very write the
// journal records: the file is not a complete sealed text that verifies, the
// journal is PENDING and whole with a body that verifies, and the file is
// made of that write's pieces (journalMatchesFile).  Any other file -- a
// newer one of any origin, a hand edit, one a program that knows no journal
// wrote -- is read as it is without journal, and the next write replaces
// the journal.  A journal the writer cannot open for writing (another
// user's, read-only, not a regular file) is removed and created anew.  The
// read for update opens the journal for writing when it can and reads its
// header through that descriptor, which the write then uses, after checking
// that it is still a regular file with one link (a deletion, which takes no
// lock, unlinks the journal first); otherwise the write opens it by name.
// The file's fstat under the lock gives its size and identity to the read
// and to the write's check that the name still holds the locked file.  A
// write that fails after step 2 restores the old text and reports failure;
// its status always agrees with what the next reader sees.  When the old
// text cannot be put back durably either and readers see the new text (the
// file holds it whole, or is made of the write's pieces and the journal
// stands in for it), the journal is kept and the write reports success: it
// has rolled forward.  Deleting a subdomain removes the journal, flushes the
// folder, removes the file and flushes the folder again.  A subdomain whose
// file name is longer than a file name can be is refused with
// KVC_STATUS_INVALID_ARGUMENT (getCacheDocFileName, and the open of a folder
// with a shorter limit).
//
// Bounds: a store file or journal body larger than kMaxStoreFileSize is
// never read.  Such a store file is not damaged: a read fails with
// KVC_STATUS_READ_FAILED (no system failure; its ReadResult says tooLarge)
// and a line naming the file, its size and the bound; nothing moves it
// aside or writes over it, and deleting its subdomain removes it.  A text
// larger than the bound is never written.
//
// NUL bytes: a file's bytes are read as they are, NULs included, and so are
// unsealed (the signature covers every byte).  The document ends, for the
// parser, at the first NUL; whether what comes before it is a whole
// document is the document's to say (KVCacheDocument::initWithXMLString).
//
// An empty file (a first commit cut short leaves one) reads as no file
// (KVC_STATUS_NO_STORE_FILE, an informational line).  A read for update
// that finds it leaves it to the write; a commit that writes nothing
// removes it (abandonUpdate).
//
// Owns its cipher.  Used by the thread of its session only: every seal and
// unseal resets and advances the one cipher.
#ifndef KVCACHE_STORE_KVCACHESTORE_H
#define KVCACHE_STORE_KVCACHESTORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "KVCacheStatus.h"
#include "platform/PlatformFile.h"

class CRc4Encryptor;

// What the store needs of the caller of a read for update, until the write:
// the slot where it keeps the file's descriptor, open and locked (-1 while
// none is held), and the subdomain whose file it is.  Both belong to the
// caller (a commit passes its document's documentFileHandle and
// subDomainID) and must outlive the hold; only the store opens, locks and
// closes the descriptor.
struct KVCacheFileHold {
  int& fileHandle;
  const std::string& subdomain;
};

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

  // Obtains the store key and keys the cipher.  KVC_STATUS_OK;
  // KVC_STATUS_OBJECT_ALLOC_FAILED; KVC_STATUS_KEY_UNAVAILABLE | low byte of
  // the key provider's status; KVC_STATUS_KEY_REFUSED.  Does nothing once
  // keyed.
  virtual KVCacheStatus initialize();

  // --- folder and naming ----------------------------------------------------
  KVCacheStatus createStoreFolder(const char* path);
  KVCacheStatus isValid();
  KVCacheStatus getCacheDocFileName(const char* subdomain, std::string& fileName);
  KVCacheStatus getSubdomainIDFromFileName(const std::string& fileName, std::string& subdomain);
  // Appends the names of the store folder's entries; KVC_STATUS_STORE_MISSING
  // or KVC_STATUS_STORE_NOT_WRITABLE as isValid, KVC_STATUS_OPEN_OR_LOCK_FAILED
  // when the folder cannot be opened, KVC_STATUS_READ_FAILED (names unchanged)
  // when it cannot be listed.
  KVCacheStatus getAllKvCFileDocumentNames(std::vector<std::string>& names);
  // The same, keeping the folder it listed open: readListed then reads the
  // listed files through that one descriptor, without walking the folder
  // chain again, until endListing (or the next listing).
  KVCacheStatus listForReading(std::vector<std::string>& names);
  void endListing();

  // --- sealing --------------------------------------------------------------
  // Sealing needs the key (KVC_STATUS_UNUSABLE_CONTENT without it).
  // validateAndRemoveSignature always returns KVC_STATUS_OK; it may throw
  // std::bad_alloc, which a read turns into
  // KVC_STATUS_UNUSABLE_CONTENT.
  KVCacheStatus getSignature(const std::string& text, std::string& signature);
  KVCacheStatus EncryptCacheDoc(const std::string& input, std::string& output);
  static KVCacheStatus scramble(std::string& text);
  KVCacheStatus embedSignature(std::string& text);
  // The same, also giving the MD5 of the sealed text (from the same pass
  // over the text as the seal's own digest).
  KVCacheStatus embedSignature(std::string& text, unsigned char sealedDigest[16]);
  KVCacheStatus validateAndRemoveSignature(const char* bytes, int32_t length, std::string& text);
  // The same on text itself: the signature node is erased where it stands,
  // so no second copy of the text is made.  verified: verifiesSealed(text)
  // held, so the check (which would log nothing) is not made again.
  KVCacheStatus unsealInPlace(std::string& text, bool verified = false);
  // What unsealing leaves of text, without checking or logging anything.
  static void removeSignatureNode(std::string& text);
  // The strict, silent form of unsealing: true only for a complete sealed
  // text -- right before its last "</KVCInfo>" stands a signature node of
  // the sealed form holding the signature, under the store key, of
  // everything else.  Only then is text set (to the unsealed text).  Logs
  // nothing; may throw std::bad_alloc.
  bool unsealVerified(const std::string& sealedText, std::string& text);
  // unsealVerified's answer without its copies: the text is digested where
  // it stands, around its signature node.  Logs nothing.
  bool verifiesSealed(const std::string& sealedText);

  // --- file I/O -------------------------------------------------------------
  // How a read holds the file it reads (see above).
  enum class ReadMode {
    Plain,               // LOCK_SH while it reads; nothing is kept
    ForUpdate,           // LOCK_EX, kept in the hold until the write
    ForUpdateMayCreate,  // the same, creating the store folder and the file
                         // (exactly 0666, empty, and locked: concurrent first
                         // commits queue on it) when missing
  };
  // What a read says: its status, and why it failed.
  struct ReadResult {
    KVCacheStatus status = KVC_STATUS_OK;
    // The read failed because a system call failed (the folder or file
    // could not be opened, locked, sized or read, nor its journal looked
    // at) -- not because there is no file, the file is not readable to this
    // user, the entry is no plain store file, or another process held the
    // lock past the lock timeout.
    bool systemFailure = false;
    // The file was refused for its size (see Bounds).
    bool tooLarge = false;
    // What was found wrong with the entry at the store file's name when the
    // read failed because of it (see above); None otherwise.
    kvc_platform::EntryProblem problem = kvc_platform::EntryProblem::None;
  };
  // Reads the store file fileName of the store folder.  A read for update
  // needs hold (KVC_STATUS_NULL_ARGUMENT without it); a plain read ignores
  // it.  An empty fileName is KVC_STATUS_EMPTY_NAME_OR_TEXT.
  ReadResult read(const std::string& fileName, std::string& text, ReadMode mode,
                  KVCacheFileHold* hold = nullptr);
  // The plain read of a file of the last listForReading, through the folder
  // it listed (the store folder again when no listing is open).
  ReadResult readListed(const std::string& fileName, std::string& text);
  // The read of a file given by its full path; the folder that holds it is
  // never created.  A path that ends in '/' names no file:
  // KVC_STATUS_OPEN_OR_LOCK_FAILED, nothing opened.
  ReadResult readAtPath(const std::string& path, std::string& text, ReadMode mode,
                        KVCacheFileHold* hold = nullptr);
  // The words of log lines and of verify: what is wrong with such an entry
  // ("is a symbolic link", ...), and what the next commit of its subdomain
  // does with it ("removes it", "moves it aside to a damaged name").
  static const char* problemText(kvc_platform::EntryProblem problem);
  static const char* remedyText(kvc_platform::EntryProblem problem);
  // Seals text in place and writes it as the store file fileName.
  KVCacheStatus createCacheDocWithData(const std::string& fileName, std::string& text,
                                       KVCacheFileHold* hold);
  // KVC_STATUS_OK only when the whole text reached the file durably (see
  // above); KVC_STATUS_OPEN_OR_LOCK_FAILED when the file cannot be opened or
  // locked; KVC_STATUS_UNUSABLE_CONTENT when a write, truncation or flush
  // fails (the file then holds its old text, unless the status is
  // KVC_STATUS_OK); KVC_STATUS_NULL_ARGUMENT without hold.  Without a held
  // update, a path that ends in '/' names no file
  // (KVC_STATUS_OPEN_OR_LOCK_FAILED).  Always releases the hold's handle.
  KVCacheStatus writeCacheDocDataAtPath(const std::string& text, const std::string& path,
                                        KVCacheFileHold* hold);
  // Unlocks and closes *handle (when it is not -1) and sets it to -1.
  static KVCacheStatus closeKVCDocumentFileHandle(int* handle);
  // Gives up a read for update without writing: a store file that the read
  // created, or found, empty is removed (when the name still holds it, still
  // empty, under the lock), then the handle is closed.
  void abandonUpdate(KVCacheFileHold* hold);
  // Moves the damaged store file fileName aside (see above); true when it
  // was moved.  The file's last read by this store must have found it
  // damaged, and foundText is the text that read gave (unsealed): a file
  // that no longer holds it is left in place.  lockedFd is the descriptor of
  // a read for update that holds the file's LOCK_EX, or -1 to take the lock
  // here.  Refuses names shorter than five characters and entries that are
  // not regular single-link files.
  bool handleCorruptedKVCFile(const std::string& fileName, const std::string& foundText,
                              int lockedFd = -1);
  // The commit's keeping of a damaged file it holds for update (see above):
  // writes the bytes its read found to a damaged name and flushes them and
  // the folder, so that the file may be rewritten in place.  KVC_STATUS_OK;
  // KVC_STATUS_NULL_ARGUMENT when hold is null or holds no read for update;
  // KVC_STATUS_DAMAGED_DOCUMENT when the read kept no bytes (a file too large
  // to be read is never overwritten); KVC_STATUS_UNUSABLE_CONTENT when the
  // copy cannot be written durably (logged).
  KVCacheStatus keepDamagedCopy(KVCacheFileHold* hold);
  KVCacheStatus deleteCacheDoc(const std::string& fileName);
  // The deletion of a subdomain's file by a commit: deleteCacheDoc, except
  // that a folder with entries in it at the name is moved aside (under the
  // store folder's LOCK_EX) rather than left in place.
  KVCacheStatus deleteStoreEntry(const std::string& fileName);

  // The largest store file (and journal body) that is read, and text that
  // is written.
  static constexpr int64_t kMaxStoreFileSize = int64_t{64} << 20;
  // A plain read of a file of at most this many bytes checks its seal before
  // its journal, and opens the journal only when the seal fails: below it the
  // check (MD5, some 500 MB/s) costs less than the journal's four system
  // calls, above it more.
  static constexpr size_t kSealCheckedFirst = 2048;

  // --- the journal (see above; the byte layout is in KVCacheStoreJournal.cpp)
  enum class JournalState {
    Absent,    // no journal, or an empty one
    Idle,      // nothing to apply
    Pending,   // a write of the file is under way, or was cut short
    Unusable,  // bytes, or an entry, that are no journal of this form
  };
  static constexpr size_t kJournalHeaderSize = 112;
  // The journal's name of store file name: name + ".journal" when that is
  // at most longestName characters, else "kvcj-" + the 32 hexadecimal
  // digits of MD5(name) + ".journal" (never a store file's name).
  static std::string journalNameFor(const std::string& name, size_t longestName);
  // The same for the file system holding folder.  Readers, writers,
  // deletion and verify all find the journal by this name.
  static std::string journalNameOf(int folder, const std::string& name);
  // What the header at the start of bytes says.
  static JournalState journalState(const std::string& bytes);
  // The length of header, piece table and body that the header at the start
  // of bytes describes; -1 when bytes do not start with a journal header.
  static int64_t journalLength(const std::string& bytes);
  // The PENDING journal of a write that replaces oldBytes (the file's
  // content) by the sealed text sealed.
  static std::string journalOf(const std::string& oldBytes, const std::string& sealed);
  // What a journal records of a text: its MD5 and the first 8 bytes of the
  // MD5 of each of its 512-byte sectors (the last one possibly short).
  struct TextDigests {
    unsigned char whole[16] = {};
    std::string sectors;  // 8 bytes per sector, in order
  };
  static void digestsOf(const std::string& text, TextDigests& digests);
  // The digests of next (whose MD5 is nextWhole), taking those of previous
  // for every sector that holds the same bytes in both: byte for byte what
  // digestsOf(next) gives.
  static void digestsAfter(const std::string& previous, const TextDigests& before,
                           const std::string& next, const unsigned char nextWhole[16],
                           TextDigests& after);
  // The journal above from what is already known: the digests of oldBytes
  // (digestsOf) and the MD5 of sealed.  Byte for byte journalOf(oldBytes,
  // sealed); only the piece the new text's end cuts out of an old sector
  // is digested here.
  static std::string journalOf(const std::string& oldBytes, const TextDigests& oldDigests,
                               const std::string& sealed, const unsigned char sealedDigest[16]);
  // The IDLE header of that journal.
  static std::string idleHeaderOf(const std::string& journal);
  // The reader's rule, but for the seal: true, with body set to the new
  // sealed text, when journal is PENDING, whole (its table and body have
  // their digests) and file is made of that write's pieces -- its length is
  // between the two texts' lengths and every piece of it holds the new
  // text's bytes at that offset, the old text's piece there (by its
  // digest), or zeros; or, where a write stopped inside a piece, the new
  // text up to that point (see KVCacheStoreJournal.cpp).  The caller also
  // checks that the file is not whole and that body is a sealed text that
  // verifies.
  static bool journalMatchesFile(const std::string& journal, const std::string& file,
                                 std::string& body);

  bool isKeyed() const { return m_keyed; }
  // The signature of a text whose MD5 is digest (getSignature without the
  // digest).
  KVCacheStatus signatureOf(const unsigned char digest[16], std::string& signature);

  // The deadline every lock wait of this store draws from (see above).
  kvc_platform::LockDeadline& lockDeadline() { return m_lockDeadline; }

 protected:
  // Fills key with the store key; 0 or the key provider's nonzero status.
  // The default asks KVCacheKeyGenerator; tests substitute a provider.
  virtual KVCacheStatus obtainStoreKey(std::string& key);

 private:
  // The store folder, open for one operation.
  struct Folder {
    int fd = -1;
    std::string path;
    // The longest file name the folder's file system allows, when known
    // without asking it (the process keeps it with the store folder it
    // validated); 0 when not known.
    size_t longestName = 0;
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { close(); }
    void close();
    void take(Folder& other);
  };
  // What a locked read found in a store file and its journal.
  struct Reading {
    std::string fileBytes;                        // the file's content
    bool fileWhole = false;                       // it is a complete sealed text under the key
    bool fileChecked = false;                     // fileWhole was computed
    JournalState journal = JournalState::Absent;  // what its journal's header says
    std::string journalBytes;  // the sealed new text of a journal that stands in, else empty
    std::string journalText;   // its unsealed text
    bool created = false;      // the read created the (empty) file
    bool tooLarge = false;     // the file was not read for its size
    bool foundEmpty = false;   // the read found the file empty, with no journal for it
    // What the file's fstat said under the lock (its identity, for the
    // write's check that the name still holds it).
    kvc_platform::FileInfo fileInfo;
    // A read for update opens the journal for writing when it can, reads its
    // header through that descriptor and keeps it (journalFd, owned by the
    // update) for the write, so that a commit opens its journal once;
    // journalName is the journal's name once computed.
    bool keepJournal = false;
    int journalFd = -1;
    std::string journalName;
  };
  // The read for update in progress: its file (fd, in the hold's fileHandle),
  // its folder and what it found.  At most one per store.
  struct Update {
    int fd = -1;
    Folder folder;
    std::string name;
    std::string path;
    Reading reading;
    std::string journal;  // the journal this write wrote
  };

  // Opens the store folder through the folder chain (platform/PlatformFolder.h),
  // creating missing folders when create is set.  KVC_STATUS_OK;
  // KVC_STATUS_STORE_MISSING when a folder is missing (not created);
  // KVC_STATUS_STORE_NOT_CREATED when one cannot be created;
  // KVC_STATUS_STORE_NOT_WRITABLE when its mode cannot be set;
  // KVC_STATUS_OPEN_OR_LOCK_FAILED when a folder of the chain is refused (a
  // link, a folder another user controls).  Failures other than
  // KVC_STATUS_STORE_MISSING are logged.
  static KVCacheStatus openFolder(Folder& folder, bool create);
  // openFolder without creating, then isValid's checks and messages.
  static KVCacheStatus openValidFolder(Folder& folder);
  // The write of a sealed text as the file name in folder (opened, or the
  // held update's).
  // sealedDigest: the text's MD5 when the caller knows it, else null.
  KVCacheStatus writeInFolder(Folder& folder, const std::string& name, const std::string& text,
                              KVCacheFileHold* hold, const unsigned char* sealedDigest = nullptr);
  // Where a read finds its file's folder.
  enum class ReadFrom { Store, Listing, Path };
  // The one guarded read behind read, readListed and readAtPath: opens the
  // folder, reads, and turns an exception into KVC_STATUS_UNUSABLE_CONTENT.
  ReadResult readFrom(ReadFrom from, const std::string& where, std::string& text, ReadMode mode,
                      KVCacheFileHold* hold);
  void readLocked(Folder& folder, const std::string& name, std::string& text, ReadMode mode,
                  KVCacheFileHold* hold, ReadResult& result);
  // Opens name for update and locks it (LOCK_EX), creating it (exactly 0666)
  // under the folder's LOCK_EX when missing.  The descriptor, or -1 with
  // result's status (KVC_STATUS_NO_STORE_FILE: missing and not to be
  // created), systemFailure and problem (the entry cannot be used) and errno
  // set; *created when this call created it.
  // *info: the locked file's fstat, taken once the name was found to hold it.
  int openLockedForUpdate(Folder& folder, const std::string& name, const std::string& path,
                          bool mayCreate, bool* created, ReadResult& result,
                          kvc_platform::FileInfo* info);
  // Under the folder's LOCK_EX: removes or moves aside the entry name when it
  // still cannot be used (see above).  0 when the name is free or holds a
  // usable file afterwards; KVC_STATUS_OPEN_OR_LOCK_FAILED otherwise
  // (logged).
  KVCacheStatus replaceUnusableEntry(Folder& folder, const std::string& name,
                                     const std::string& path);
  // Moves the entry name of folder to a damaged name (see above), which is
  // set in aside.  False (errno set) when no rename succeeded.
  static bool moveAside(int folder, const std::string& name, std::string& aside);
  // The ten damaged names of name, in the order of preference of a free one.
  static std::vector<std::string> damagedNames(int folder, const std::string& name);
  // Reads the file on fd and its journal; KVC_STATUS_OK, KVC_STATUS_SIZE_UNKNOWN,
  // KVC_STATUS_READ_NO_MEMORY or KVC_STATUS_READ_FAILED (reading.tooLarge
  // set when the file was too large to be read).
  // known: the file's fstat, taken under the lock (a read for update) or
  // before it by the safe open (a plain read: knownBeforeLock), else null
  // (fd is looked at here).  A read that keeps no journal for a write (a
  // plain read) of a file of at most kSealCheckedFirst bytes that verifies
  // leaves the journal unopened (reading.journal Absent): it could not stand
  // in for the file.
  KVCacheStatus inspect(const Folder& folder, const std::string& name, const std::string& path,
                        int fd, Reading& reading, const kvc_platform::FileInfo* known = nullptr,
                        bool knownBeforeLock = false);
  bool fileIsWhole(Reading& reading);
  KVCacheStatus writeLocked(const std::string& text, KVCacheFileHold* hold,
                            const unsigned char* sealedDigest);
  // Steps 1 to 4 of a write.  *journaled: the journal holds the new text.
  // *blocked: no journal can be had at its name.
  KVCacheStatus writeJournaled(Update& update, const std::string& text,
                               const unsigned char* sealedDigest, bool* journaled, bool* blocked);
  // Puts the file back to its old text after a failed rewrite and says
  // whether readers now see the new text (true: the journal must then stay)
  // or the old one.
  // content: what the file holds after the failed rewrite (see rewriteFile).
  bool recoverFailedRewrite(Update& update, const std::string& text, std::string& content);
  // Writes text over the file from its start, truncates it to the text's
  // length when it was longer, and flushes it.  before: what the file held.
  // After a failure content is what readers find in the file (before, with
  // every byte written and every truncation applied; content may be before
  // itself); after success the file holds text and content is untouched.
  KVCacheStatus rewriteFile(int fd, const std::string& path, const std::string& text,
                            const std::string& before, std::string& content);
  void forgetUpdate();
  // Reads the journal of the file inspect read into reading (its state, and
  // its text when it stands in for the file); 0 or the status of a failed
  // system call.
  KVCacheStatus inspectJournal(const Folder& folder, const std::string& name,
                               const std::string& path, Reading& reading);
  // journalNameOf, with the folder's name limit as the folder knows it.
  static std::string journalNameIn(const Folder& folder, const std::string& name);
  // Opens (creating, exactly mode 0666) the journal named journal for
  // writing; an entry this writer cannot open for writing (a link, folder,
  // FIFO, another user's or read-only file) is removed first.  -1 when there
  // is none; *blocked when such an entry cannot be removed.
  static int openJournal(int folder, const std::string& journal, const std::string& path,
                         bool* created, bool* blocked);

  Update m_update;
  // The journal of this store's last complete journaled write, whose body
  // is the text the file then held, and that text's digests: the next write
  // finds the file's current bytes' digests here when they are that text.
  struct Written {
    std::string journal;
    size_t bodyAt = 0;
    TextDigests digests;
    bool holds(const std::string& bytes) const;
  };
  Written m_written;
  kvc_platform::LockDeadline m_lockDeadline;
  // The folder of the listing being read (listForReading).
  Folder m_listing;
  // True when the file open on fd holds size bytes that unseal to text.
  bool holdsText(int fd, int64_t size, const std::string& text);
  // The last read's file state, for handleCorruptedKVCFile.
  std::string m_lastReadName;
  kvc_platform::FileInfo m_lastReadInfo;
  CRc4Encryptor* m_cipher;  // two: keyed and fresh, and the one each seal runs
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
