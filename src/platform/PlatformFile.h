// Platform layer: store files, relative to an open store folder.
//
// Descriptors are plain ints; -1 is "none".  Every function returns the
// platform's result without logging; on failure errno is set.  Every call
// reaches the operating system through fileSystem() (FileSystem.h), so that
// tests can record or fail any of them.
//
// Every operation on a store file names it relative to the descriptor of the
// store folder it lives in, so that a folder renamed or replaced by a link
// during an operation cannot redirect it.
//
// Safe opening: the store folder is writable by every user, and processes
// that use it may run as root, so an entry found there is never trusted.
// Every store file is opened with no-follow, close-on-exec and non-blocking
// (so that a FIFO or device cannot stall the open), and after the open must
// be a regular file with exactly one link; anything else (symlink, hard
// link, folder, device, FIFO, socket) is closed again without a byte read
// or written and reported as refused.  A regular file opened for writing
// then has the non-blocking flag cleared (reads and locks of a regular file
// ignore it).
//
// Entries that cannot serve as store files: entryProblem says why an open
// failed in words of the entry, so that a caller can report it and replace
// the entry (see KVCacheStore.h).  A lease another process holds on a file
// makes the non-blocking open fail with EWOULDBLOCK instead of waiting for
// the lease to be broken.
//
// Locks: whole-file advisory locks (flock); a folder's descriptor takes them
// too.  They wait for at most the process-wide lock timeout (setLockTimeout;
// kDefaultLockTimeoutMs until it is set; 0 waits without a limit), and the
// waits that share a LockDeadline together wait at most that long.
#ifndef KVCACHE_PLATFORM_PLATFORMFILE_H
#define KVCACHE_PLATFORM_PLATFORMFILE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvc_platform {

enum class OpenMode {
  ReadOnly,         // plain read; never creates
  ReadWrite,        // read and write an existing file; never creates
  ReadWriteCreate,  // read for update and write: a new file gets exactly createMode
};

// Opens name inside folder safely (see above); an open that a signal
// interrupts (EINTR) is made again.  ReadWriteCreate creates the
// file only when no entry of that name exists (an existing entry, a dangling
// symlink included, is opened without creating and checked); a file this
// call created is then fchmod'ed to createMode, so the process umask is
// never changed, and *created (when not null) is set.  Returns the
// descriptor, or -1 with errno set.  *refused (when not null) is set when an
// entry exists but is not a plain single-link regular file; errno is then
// ELOOP (symlink), EMLINK (more than one link), EISDIR (folder) or EINVAL
// (any other kind).  *opened (when not null) is set to what the open's own
// fstat found, so that a caller need not take it again.
struct FileInfo;
int openStoreFile(int folder, const char* name, OpenMode mode, unsigned createMode, bool* refused,
                  bool* created = nullptr, FileInfo* opened = nullptr);

// Why an entry cannot be used as a store file.
enum class EntryProblem {
  None,          // no entry, or nothing wrong with the entry itself
  SymbolicLink,  // holds no bytes
  EmptyFolder,   // holds no bytes
  Folder,        // a folder with entries in it (or one that cannot be listed)
  Special,       // a FIFO, socket or device: holds no bytes
  Linked,        // a regular file with more than one link
  Leased,        // a regular file under another process's lease: every open fails
  NotPermitted,  // a regular file that this user may not open as asked
};
// Classifies the entry name of folder after openStoreFile failed with
// openError (the errno it set).  None when there is no entry or the failure
// says nothing about it (an I/O error, no memory).  Never follows a link.
EntryProblem entryProblem(int folder, const char* name, int openError);
// True for the problems of entries that may hold bytes (a folder with
// entries, a linked, leased or forbidden regular file).
bool entryHoldsBytes(EntryProblem problem);

// The bound of every waiting lock of the process, in milliseconds; 0 waits
// without a limit.  Until it is set, kDefaultLockTimeoutMs: no other
// process can make a call wait without end by holding a lock.
constexpr uint32_t kDefaultLockTimeoutMs = 30000;
void setLockTimeout(uint32_t milliseconds);
uint32_t lockTimeout();

// One bound shared by several lock waits (all those of one call of a
// session, or of one command of the tool).  Between start() and stop(),
// each wait given this LockDeadline stops at one end, which the first of
// them that finds its lock held fixes at that moment plus the lock timeout;
// a wait that starts after the end tries once without waiting.  So a call
// that meets many held files waits about one timeout in all, not one per
// file.  hold() starts a span that start() and stop() leave alone until
// release() (a command that makes many calls).  A wait outside a span, or
// given no LockDeadline, has the whole timeout to itself.  Used by one
// thread at a time.
class LockDeadline {
 public:
  void start() {
    if (!m_held) begin();
  }
  void stop() {
    if (!m_held) m_inSpan = false;
  }
  void hold() {
    begin();
    m_held = true;
  }
  void release() {
    m_held = false;
    m_inSpan = false;
  }
  // The end of the current wait (fixed now when it is not yet); false when
  // the timeout is 0 (no limit).
  bool end(std::chrono::steady_clock::time_point& end);

 private:
  void begin() {
    m_inSpan = true;
    m_fixed = false;
  }
  bool m_held = false;
  bool m_inSpan = false;
  bool m_fixed = false;
  uint32_t m_timeoutMs = 0;
  std::chrono::steady_clock::time_point m_end;
};

// Whole-file advisory locks (EINTR retried), within deadline when one is
// given.  When the timeout passes, -1 with errno EWOULDBLOCK.
int lockShared(int fd, LockDeadline* deadline = nullptr);
int lockExclusive(int fd, LockDeadline* deadline = nullptr);
// Never waits: -1 with errno EWOULDBLOCK when another holds a conflicting lock.
int tryLockShared(int fd);
int unlock(int fd);

// Whether a look at a file reads its times.  Reading them is not free on
// file systems with fine-grained time stamps: a file whose times were read
// gets a fresh stamp at its next write, which then makes the data flush
// after that write (dataSync) a metadata flush too.  Store files and
// journals are therefore looked at without their times (left zero), and
// only callers that compare times ask for them.
enum class StatTimes { Skipped, Wanted };

// What fstat says of an open file, or fstatat (not followed) of a name.
struct FileInfo {
  int64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifiedNs = 0;  // last change of the content (StatTimes::Wanted)
  int64_t changedNs = 0;   // last change of the content or the entry (idem)
  bool regular = false;
  bool folder = false;
  uint64_t links = 0;
  unsigned permissions = 0;  // the mode's permission bits (07777)
};
int fileInfo(int fd, FileInfo& info, StatTimes times);
// 0 with info; -1 with errno ENOENT when folder has no entry of that name.
int entryInfo(int folder, const char* name, FileInfo& info, StatTimes times);
// True when both describe the same file with the same content and entry
// (device, inode, size, modification and change times); both taken with
// StatTimes::Wanted.
bool sameFileState(const FileInfo& a, const FileInfo& b);

// Size from fstat; -1 on failure.
int64_t fileSize(int fd);
// Reads up to length bytes from offset (EINTR retried, short reads continued
// until end of file); returns the count read or -1.
int64_t readAt(int fd, char* buffer, size_t length, int64_t offset);
// One read of up to length bytes from offset (EINTR retried): a count
// short of length may come before the end of the file too.
int64_t readOnceAt(int fd, char* buffer, size_t length, int64_t offset);
// Writes all bytes at offset (EINTR retried, short writes continued);
// returns the count written, which is short only when the file accepts no
// more bytes (errno then says why), or -1.
int64_t writeAt(int fd, const char* buffer, size_t length, int64_t offset);
int truncateFile(int fd, int64_t length);
int syncFile(int fd);
// Flushes the file's data and size (fdatasync): what a reader needs to find
// its content after a power cut; its times may be lost.
int syncFileData(int fd);
// Closes once; never retried (the descriptor is gone after any result).
int closeFile(int fd);
// Sets the platform's hidden flag; 0 where the platform has none (Linux).
int setHidden(int fd);
// 1 when name (not followed) in folder names the file open on fd, 0 when it
// names another entry or none, -1 when that cannot be told (errno set).
int isFileAtName(int folder, const char* name, int fd);
// The longest file name (one path component) the file system holding the
// folder accepts.
size_t maxFileNameLength(int folder);
// The longest file name the platform allows on any file system (NAME_MAX):
// a longer name can exist nowhere.
size_t longestFileName();
// Flushes a folder's entries (created, renamed, removed names) to the disk.
int syncFolder(int folder);

// Renames from to to inside folder (replacing an entry named to), but only
// when from is a regular file with exactly one link, checked without
// following a symlink; otherwise -1 with errno as for openStoreFile's
// refusals.  A symlink is never followed: rename moves directory entries,
// not what they point to.
int renameStoreFile(int folder, const char* from, const char* to);
// Renames the entry from to to inside folder whatever its kind, replacing
// an entry named to as rename() does (a file or link over a file or link, a
// folder over an empty folder).  A symlink is renamed, never followed.
int renameEntry(int folder, const char* from, const char* to);
// Removes the entry name of folder: a file, link, FIFO, socket or device, or
// an empty folder.  Never follows a link.  0, or -1 with errno.
int removeEntry(int folder, const char* name);

// Opens a folder for use as a base of the calls above (close-on-exec, the
// path followed as given).  -1 with errno when it is not a folder.
int openFolder(const char* path);
// Appends the names of the entries directly inside folder (no "." and
// ".."), in the platform's order, never descending.  0, or -1 with errno
// when the folder cannot be read (names may then hold part of the list).
int listFolder(int folder, std::vector<std::string>& names);

// A text that no other call of this or any other process on the machine
// returns: the process id, the clock in nanoseconds and a counter, in
// lower-case hexadecimal digits and '-'.
std::string uniqueText();

// The machine's identity: the first line of /etc/machine-id, else of
// /var/lib/dbus/machine-id; must be 32 hexadecimal characters.  False when
// there is none.
bool readMachineId(std::string& machineId);
// The same, also saying which file gave it: 0 for the first, 1 for the second.
bool readMachineId(std::string& machineId, int* source);
// The number of files the machine id may come from, in the order tried.
constexpr int kMachineIdSources = 2;
// What fstatat (followed) says of machine-id file source: 0 with info, or -1
// with errno (ENOENT when there is none).  One call; nothing is read.
int machineIdSourceInfo(int source, FileInfo& info);

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMFILE_H
