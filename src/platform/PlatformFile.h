// Platform layer, part 2: store files.  Descriptors are plain ints; -1 is
// "none".  Every function returns the platform's result without logging;
// on failure errno is set.
//
// Safe opening: every store file is opened with no-follow and close-on-exec,
// and after the open must be a regular file with exactly one link; anything
// else (symlink, hard link, folder, device, FIFO -- FIFOs are opened
// non-blocking so the check is reached) is closed again and refused.
#ifndef KVCACHE_PLATFORM_PLATFORMFILE_H
#define KVCACHE_PLATFORM_PLATFORMFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvc_platform {

enum class OpenMode {
  ReadOnly,         // plain read
  ReadWriteCreate,  // read for update / write: creates the file when missing
};

// Opens path safely (see above).  For ReadWriteCreate a newly created file
// gets exactly createMode (fchmod after the open, no umask change).  Returns
// the descriptor, or -1 with errno set (ELOOP/EMLINK/EISDIR/EINVAL... for a
// refused entry).  *refused is set when the entry exists but is not a plain
// single-link regular file.
int openStoreFile(const char* path, OpenMode mode, unsigned createMode, bool* refused);

// Whole-file advisory locks, waiting without a time limit (EINTR retried).
int lockShared(int fd);
int lockExclusive(int fd);
int unlock(int fd);

// Size by seeking to the end; -1 on failure.
int64_t fileSize(int fd);
int seekToStart(int fd);
// Reads up to length bytes from the current position (EINTR retried, short
// reads continued); returns the count read or -1.
int64_t readAll(int fd, char* buffer, size_t length);
// Writes all bytes from the current position (EINTR retried, short writes
// continued); returns the count written or -1.
int64_t writeAll(int fd, const char* buffer, size_t length);
int truncateFile(int fd, int64_t length);
int syncFile(int fd);
int closeFile(int fd);
// Sets the platform's hidden flag; 0 where the platform has none.
int setHidden(int fd);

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
