// A FileSystem layer for tests that counts every call by kind and fails a
// chosen one the way a disk, a device or a signal would.
//
// It forwards every call to the layer below (by default the one in use when
// it is constructed) and numbers the calls from 1, per kind and over all
// kinds, in the order they reach it.  One fault at a time may be armed:
//  - the n-th call of a kind, or the n-th call of any kind, fails with a
//    chosen errno and does nothing (an open creates nothing, a write writes
//    nothing, an unlink removes nothing; a failed close still releases the
//    descriptor, as close does on Linux);
//  - the same from the n-th call on: every later call of that kind fails
//    too (a device that has gone, a disk that stays full);
//  - the n-th write writes only part of its bytes and reports that count;
//    the writes after it then proceed, or all fail with a chosen errno (a
//    disk that filled up in the middle of the write).
//
// Failed flushes.  Some file systems drop the dirty pages of a file whose
// flush failed and mark them clean, so a later flush that succeeds proves
// nothing about them.  The layer keeps, for every file written through it,
// the byte ranges written since its last good flush, and for every folder
// the entry names created, renamed or removed since the folder's last good
// flush.  A failed flush turns them into lost changes, which only a new
// write of those bytes (or a truncation that drops them), or a new change of
// that name, followed by a good flush, makes durable again.  lostChanges()
// and unflushedChanges() name what is not known to be on the disk.
//
// Only tests use it.  Its own bookkeeping calls (fstat of the descriptors it
// tracks) go straight to the layer below and are not counted.  Guarded by a
// mutex, so threads may share it; forked children get a copy.
#ifndef KVCACHE_PLATFORM_FAILINGFILESYSTEM_H
#define KVCACHE_PLATFORM_FAILINGFILESYSTEM_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace kvc_platform {

enum class FsCall : int {
  Open,
  Close,
  Read,
  Write,
  Truncate,
  Sync,  // a flush of a file (fsync or fdatasync) or a folder
  Stat,  // stat and statAt
  Lock,  // every flock operation, unlocking too
  Rename,
  Unlink,
  MakeFolder,
  ChangeMode,
  ControlFlags,
  List,
};
constexpr int kFsCallKinds = static_cast<int>(FsCall::List) + 1;
// "open", "close", "read", ... "list".
const char* fsCallName(FsCall kind);

// What one armed fault does.  Numbers count from 1.
struct FsFault {
  enum class Effect {
    Fail,            // the call fails with error and does nothing
    FailFromThenOn,  // that call and every later one of its kind fail
    ShortWrite,      // a write writes only part of its bytes
  };
  Effect effect = Effect::Fail;
  bool anyKind = false;  // n counts calls of every kind (kind is then ignored)
  FsCall kind = FsCall::Open;
  uint64_t n = 0;
  int error = 0;  // Fail, FailFromThenOn; ShortWrite: errno of every later write (0: they proceed)

  static FsFault fail(FsCall kind, uint64_t n, int error);
  static FsFault failAny(uint64_t n, int error);
  static FsFault failFromThenOn(FsCall kind, uint64_t n, int error);
  // The n-th call of any kind and every call after it fail (a device that
  // has gone altogether).
  static FsFault failEveryCallFrom(uint64_t n, int error);
  // The n-th write writes half of its bytes (at least one, fewer than
  // asked; a write of one byte fails with ENOSPC instead).
  static FsFault shortWrite(uint64_t n, int laterError = 0);
  // The n-th flush fails with error; every later flush succeeds.
  static FsFault flushFailsOnce(uint64_t n, int error);
};

// One call as it reached the layer.
struct FsCallRecord {
  FsCall kind;
  std::string subject;   // the name, or the name the descriptor was opened under
  bool failed = false;   // the armed fault made it fail (or write short)
  bool creates = false;  // an open that may create the file (O_CREAT)
};

class FailingFileSystem : public FileSystem {
 public:
  FailingFileSystem();  // forwards to the layer in use now
  explicit FailingFileSystem(FileSystem& below);
  ~FailingFileSystem() override;
  FailingFileSystem(const FailingFileSystem&) = delete;
  FailingFileSystem& operator=(const FailingFileSystem&) = delete;

  int openAt(int folder, const char* name, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t readAt(int fd, void* buffer, size_t length, off_t offset) override;
  ssize_t writeAt(int fd, const void* buffer, size_t length, off_t offset) override;
  int truncate(int fd, off_t length) override;
  int sync(int fd) override;
  int dataSync(int fd) override;
  int stat(int fd, struct stat* st, kvc_platform::StatTimes times) override;
  int statAt(int folder, const char* name, struct stat* st, int flags,
             kvc_platform::StatTimes times) override;
  int lock(int fd, int operation) override;
  int renameAt(int folder, const char* from, const char* to) override;
  int unlinkAt(int folder, const char* name, int flags) override;
  int makeFolderAt(int folder, const char* name, mode_t mode) override;
  int changeMode(int fd, mode_t mode) override;
  int controlFlags(int fd, int command, int argument) override;
  int listFolder(int folder, std::vector<std::string>& names) override;

  // --- counting --------------------------------------------------------------
  uint64_t count(FsCall kind) const;
  uint64_t total() const;
  std::vector<FsCallRecord> calls() const;
  // Descriptors opened through the layer and not closed yet, with their names.
  std::vector<std::pair<int, std::string>> openDescriptors() const;

  // --- faults ----------------------------------------------------------------
  // Replaces the armed fault (counting goes on from where it is).
  void arm(const FsFault& fault);
  void disarm();
  // How many calls the armed faults made fail (or write short).
  uint64_t injected() const;

  // --- failed flushes ----------------------------------------------------------
  // For the entries of the folder at path (looked up through the layer
  // below, uncounted): what rests on a flush that failed -- "NAME: bytes
  // A-B" for a file, "entry NAME" for a name of the folder itself.
  std::vector<std::string> lostChanges(const std::string& folderPath) const;
  // The same for changes never flushed at all (written, or a name changed,
  // with no flush after).
  std::vector<std::string> unflushedChanges(const std::string& folderPath) const;

 private:
  using Ranges = std::map<int64_t, int64_t>;  // start -> end, disjoint
  struct FileState {
    Ranges dirty;  // written since the last good flush
    Ranges lost;   // written before a flush that failed, not written since
  };
  struct FolderState {
    std::set<std::string> dirty;
    std::set<std::string> lost;
  };
  using Identity = std::pair<uint64_t, uint64_t>;  // device, inode

  // Numbers the call; returns the errno to fail it with, or 0.  Sets
  // *shortWrite when the armed fault shortens this write.
  int enter(FsCall kind, const std::string& subject, bool* shortWrite = nullptr,
            bool creates = false);
  // sync and dataSync: both flush the data written and the size, which is
  // all the layer tracks of a file.
  int flush(int fd, bool dataOnly);
  std::string nameOf(int fd) const;
  bool identify(int fd, Identity& id) const;
  void noteEntryChange(int folder, const std::string& name);
  std::vector<std::string> report(const std::string& folderPath, bool lost) const;

  FileSystem& m_below;
  mutable std::mutex m_mutex;
  uint64_t m_counts[kFsCallKinds] = {};
  uint64_t m_total = 0;
  std::vector<FsCallRecord> m_calls;
  std::map<int, std::string> m_open;
  bool m_armed = false;
  FsFault m_fault;
  bool m_shortWritten = false;  // a ShortWrite fault has shortened its write
  uint64_t m_injected = 0;
  std::map<Identity, FileState> m_files;
  std::map<Identity, FolderState> m_folders;
};

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_FAILINGFILESYSTEM_H
