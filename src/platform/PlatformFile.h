// Platform layer, part 2: store files.  Descriptors are plain ints; -1 is
// "none".  Every function returns the platform's result without logging;
// on failure errno is set.
//
// Safe opening: the store folder is writable by every user, and processes
// that use it may run as root, so an entry found there is never trusted.
// Every store file is opened with no-follow, close-on-exec and non-blocking
// (so that a FIFO or device cannot stall the open), and after the open must
// be a regular file with exactly one link; anything else (symlink, hard
// link, folder, device, FIFO, socket) is closed again without a byte read
// or written and reported as refused.  A regular file then has the
// non-blocking flag cleared.
#ifndef KVCACHE_PLATFORM_PLATFORMFILE_H
#define KVCACHE_PLATFORM_PLATFORMFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvc_platform {

enum class OpenMode {
  ReadOnly,         // plain read; never creates
  ReadWriteCreate,  // read for update and write: a new file gets exactly createMode
};

// Opens path safely (see above).  ReadWriteCreate creates the file only when
// no entry of that name exists (an existing entry, a dangling symlink
// included, is opened without creating and checked); a file this call
// created is then fchmod'ed to createMode, so the process umask is never
// changed.  Returns the
// descriptor, or -1 with errno set.  *refused (when not null) is set when an
// entry exists but is not a plain single-link regular file; errno is then
// ELOOP (symlink), EMLINK (more than one link), EISDIR (folder) or EINVAL
// (any other kind).
int openStoreFile(const char* path, OpenMode mode, unsigned createMode, bool* refused);

// Whole-file advisory locks, waiting without a time limit (EINTR retried).
int lockShared(int fd);
int lockExclusive(int fd);
int unlock(int fd);

// Size by seeking to the end; -1 on failure.
int64_t fileSize(int fd);
int seekToStart(int fd);
// Reads up to length bytes from the current position (EINTR retried, short
// reads continued until end of file); returns the count read or -1.
int64_t readAll(int fd, char* buffer, size_t length);
// Writes all bytes from the current position (EINTR retried, short writes
// continued); returns the count written, which is short only when the file
// accepts no more bytes (errno then says why), or -1.
int64_t writeAll(int fd, const char* buffer, size_t length);
int truncateFile(int fd, int64_t length);
int syncFile(int fd);
// Closes once; never retried (the descriptor is gone after any result).
int closeFile(int fd);
// Sets the platform's hidden flag; 0 where the platform has none (Linux).
int setHidden(int fd);
// 1 when path (not followed) names the file open on fd, 0 when it names
// another entry or none, -1 when that cannot be told (errno set).
int isFileAtPath(int fd, const char* path);
// The longest file name (one path component) the file system holding folder
// accepts.
size_t maxFileNameLength(const char* folder);
// Flushes a folder's entries (created, renamed, removed names) to the disk.
int syncFolder(const char* folder);

// Renames from to to (replacing an entry named to), but only when from is a
// regular file with exactly one link, checked without following a symlink;
// otherwise -1 with errno as for openStoreFile's refusals.  A symlink is
// never followed: rename moves directory entries, not what they point to.
int renameStoreFile(const char* from, const char* to);

// Names of the entries directly inside folder (no "." and ".."), in the
// platform's order, never descending.  A folder that cannot be read gives no
// names.
void listFolder(const char* folder, std::vector<std::string>& names);

// The machine's identity: the first line of /etc/machine-id, else of
// /var/lib/dbus/machine-id; must be 32 hexadecimal characters.  False when
// there is none.
bool readMachineId(std::string& machineId);

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMFILE_H
