// The system calls the store makes, behind one replaceable object.
//
// Every file, lock and folder operation of the platform layer goes through
// fileSystem(), so that a test can put a layer between the library and the
// operating system: one that records every change and simulates a power cut
// (PowerCutFileSystem.h), or one that counts the calls and fails a chosen
// one (FailingFileSystem.h).  The methods have the POSIX calls' meanings,
// arguments and results (-1 with errno set on failure); the default forwards
// to them unchanged.
//
// Only src/platform and tests include this header.  setFileSystem is for
// tests: it must be called while no other thread uses the library.
#ifndef KVCACHE_PLATFORM_FILESYSTEM_H
#define KVCACHE_PLATFORM_FILESYSTEM_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/PlatformFile.h"

namespace kvc_platform {

class FileSystem {
 public:
  virtual ~FileSystem();

  virtual int openAt(int folder, const char* name, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t readAt(int fd, void* buffer, size_t length, off_t offset);
  virtual ssize_t writeAt(int fd, const void* buffer, size_t length, off_t offset);
  virtual int truncate(int fd, off_t length);
  // Flushes a file's data, or a folder's entries when fd is a folder.
  virtual int sync(int fd);
  // Flushes a file's data and the metadata needed to read it back (its
  // size), not its times (fdatasync).
  virtual int dataSync(int fd);
  // fstat and fstatat; with StatTimes::Skipped the times are not asked for
  // and left zero (see StatTimes, PlatformFile.h).
  virtual int stat(int fd, struct stat* st, StatTimes times);
  virtual int statAt(int folder, const char* name, struct stat* st, int flags, StatTimes times);
  virtual int lock(int fd, int operation);  // flock
  virtual int renameAt(int folder, const char* from, const char* to);
  virtual int unlinkAt(int folder, const char* name, int flags);
  virtual int makeFolderAt(int folder, const char* name, mode_t mode);
  virtual int changeMode(int fd, mode_t mode);
  virtual int controlFlags(int fd, int command, int argument);  // fcntl
  // The names directly inside the open folder (no "." and ".."); -1 when it
  // cannot be read.  Does not close or move fd.
  virtual int listFolder(int folder, std::vector<std::string>& names);
};

// The layer in use (the operating system's unless a test replaced it).
FileSystem& fileSystem();
// Replaces the layer for the whole process; null restores the operating
// system's.  Returns the previous layer.  The caller keeps ownership.
FileSystem* setFileSystem(FileSystem* layer);

// Puts a layer in place while it lives and then restores the one before,
// also when a test stops early.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& layer) : m_previous(setFileSystem(&layer)) {}
  ~ScopedFileSystem() { setFileSystem(m_previous); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* m_previous;
};

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_FILESYSTEM_H
