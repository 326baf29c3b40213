// The counting, failing layer of the tests (see FailingFileSystem.h).
//
// The layer's mutex is never held while a call runs below: a flock that
// waits must not keep other threads from reaching the layer.
#include "platform/FailingFileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace kvc_platform {
namespace {

// Wraps another file system so that tests can count calls, make chosen ones fail, and learn which
// changes were never flushed or were lost to a failed flush. A forwarded operation first passes
// through enter, which counts it, records it and decides under the mutex whether the armed fault
// hits it. Calls that are let through run on m_below, and successful changes are then noted by
// device and inode as dirty byte ranges or folder entries. A flush clears what is dirty and, if it
// fails, moves it to lost, from where report reads it back. The layer's own lookups go straight to
// m_below, so they neither count nor trigger faults.
constexpr const char* kCallNames[kFsCallKinds] = {
    "open", "close",  "read",   "write", "truncate", "sync",  "stat",
    "lock", "rename", "unlink", "mkdir", "chmod",    "fcntl", "list",
};

// Ranges are half-open, start to end, and stay disjoint with a gap between neighbours, so at most
// one earlier range can reach the new one. Adding 10-20 to {0-10, 20-30} first absorbs 0-10, then
// 20-30, and leaves the single range 0-30.
void addRange(std::map<int64_t, int64_t>& ranges, int64_t start, int64_t end) {
  if (start >= end) return;
  auto it = ranges.upper_bound(start);
  if (it != ranges.begin()) {
    auto before = std::prev(it);
    if (before->second >= start) {
      start = before->first;
      end = std::max(end, before->second);
      it = ranges.erase(before);
    }
  }
  // Using <= also joins ranges that merely touch; this keeps the gap that the single look
  // backwards relies on.
  while (it != ranges.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  ranges[start] = end;
}

// Cuts a hole by rebuilding the map: ranges outside it are copied, overlapping ones keep what
// sticks out. Removing 40-60 from 0-100 leaves 0-40 and 60-100.
void removeRange(std::map<int64_t, int64_t>& ranges, int64_t start, int64_t end) {
  if (start >= end) return;
  std::map<int64_t, int64_t> kept;
  for (const auto& range : ranges) {
    if (range.second <= start || range.first >= end) {
      kept.insert(range);
      continue;
    }
    if (range.first < start) kept[range.first] = start;
    if (range.second > end) kept[end] = range.second;
  }
  ranges.swap(kept);
}

void describeRanges(const std::map<int64_t, int64_t>& ranges, std::string& text) {
  for (const auto& range : ranges)
    text += " " + std::to_string(range.first) + "-" + std::to_string(range.second);
}

// Keeps errno across the layer's own bookkeeping.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : m_saved(errno) {}
  ~ErrnoKeeper() { errno = m_saved; }

 private:
  int m_saved;
};

}  // namespace

// The kind's numeric value indexes kCallNames, so the names must stay in the order of the FsCall
// values. A value outside the table gives "?".
const char* fsCallName(FsCall kind) {
  int index = static_cast<int>(kind);
  return index >= 0 && index < kFsCallKinds ? kCallNames[index] : "?";
}

// The count n starts at 1 and runs over calls of this kind since the layer was constructed, not
// since the fault was armed.
FsFault FsFault::fail(FsCall kind, uint64_t n, int error) {
  FsFault fault;
  fault.kind = kind;
  fault.n = n;
  fault.error = error;
  return fault;
}

// Here n is compared with the total over all kinds, and the fault's kind is not looked at.
FsFault FsFault::failAny(uint64_t n, int error) {
  FsFault fault;
  fault.anyKind = true;
  fault.n = n;
  fault.error = error;
  return fault;
}

FsFault FsFault::failFromThenOn(FsCall kind, uint64_t n, int error) {
  FsFault fault = fail(kind, n, error);
  fault.effect = Effect::FailFromThenOn;
  return fault;
}

FsFault FsFault::failEveryCallFrom(uint64_t n, int error) {
  FsFault fault = failAny(n, error);
  fault.effect = Effect::FailFromThenOn;
  return fault;
}

// The nth write stores only half its bytes and reports that shorter count; the writes after it
// fail with laterError.
FsFault FsFault::shortWrite(uint64_t n, int laterError) {
  FsFault fault = fail(FsCall::Write, n, laterError);
  fault.effect = Effect::ShortWrite;
  return fault;
}

// sync and dataSync share one count, so n covers both. A later flush can succeed, but what the
// failed one lost stays lost until it is changed again.
FsFault FsFault::flushFailsOnce(uint64_t n, int error) { return fail(FsCall::Sync, n, error); }

FailingFileSystem::FailingFileSystem() : m_below(fileSystem()) {}

FailingFileSystem::FailingFileSystem(FileSystem& below) : m_below(below) {}

FailingFileSystem::~FailingFileSystem() = default;

// Returns the errno value to report, or 0 to let the call through. It only ever sets *shortWrite
// to true, so the caller must start it at false.
int FailingFileSystem::enter(FsCall kind, const std::string& subject, bool* shortWrite,
                             bool creates) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Counting comes before the fault check, so the first call has number 1 and calls that are made
  // to fail count as well.
  const uint64_t ofKind = ++m_counts[static_cast<int>(kind)];
  const uint64_t overall = ++m_total;
  int error = 0;
  if (m_armed) {
    const bool kindMatches = m_fault.anyKind || m_fault.kind == kind;
    const uint64_t number = m_fault.anyKind ? overall : ofKind;
    switch (m_fault.effect) {
      case FsFault::Effect::Fail:
        if (kindMatches && number == m_fault.n) error = m_fault.error;
        break;
      case FsFault::Effect::FailFromThenOn:
        if (kindMatches && number >= m_fault.n) error = m_fault.error;
        break;
      case FsFault::Effect::ShortWrite:
        if (kind != FsCall::Write) break;
        // A short write is no error: enter returns 0 and the flag tells writeAt to halve the
        // length.
        if (ofKind == m_fault.n && shortWrite != nullptr) {
          *shortWrite = true;
          m_shortWritten = true;
        } else if (m_shortWritten && ofKind > m_fault.n) {
          error = m_fault.error;
        }
        break;
    }
  }
  const bool failed = error != 0 || (shortWrite != nullptr && *shortWrite);
  if (failed) ++m_injected;
  // The record is made before the call runs below, so its failed flag means an injected fault, not
  // an error from m_below.
  m_calls.push_back(FsCallRecord{kind, subject, failed, creates});
  return error;
}

// Takes the mutex itself, so it must not be called while the mutex is held. A descriptor that was
// not opened through this layer appears as "fd 7".
std::string FailingFileSystem::nameOf(int fd) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_open.find(fd);
  return it != m_open.end() ? it->second : "fd " + std::to_string(fd);
}

// Device and inode name the file itself, so its state survives a rename and is shared by all
// descriptors open on it.
bool FailingFileSystem::identify(int fd, Identity& id) const {
  ErrnoKeeper keep;
  struct stat st;
  if (m_below.stat(fd, &st, kvc_platform::StatTimes::Skipped) != 0) return false;
  id = Identity(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  return true;
}

void FailingFileSystem::noteEntryChange(int folder, const std::string& name) {
  Identity id;
  // AT_FDCWD is no real descriptor and cannot be passed to stat, so changes made relative to it
  // are not tracked.
  if (folder == AT_FDCWD || !identify(folder, id)) return;
  std::lock_guard<std::mutex> guard(m_mutex);
  FolderState& state = m_folders[id];
  // A new change to the entry replaces the lost one and waits for the next flush of the folder.
  state.lost.erase(name);
  state.dirty.insert(name);
}

int FailingFileSystem::openAt(int folder, const char* name, int flags, mode_t mode) {
  const std::string subject = name != nullptr ? name : "";
  if (int error = enter(FsCall::Open, subject, nullptr, (flags & O_CREAT) != 0)) {
    errno = error;
    return -1;
  }
  // True means there is no new entry to note, which holds for any open without O_CREAT.
  bool existed = true;
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
    ErrnoKeeper keep;
    struct stat st;
    // This must be asked before the open, as afterwards a created file looks like one that was
    // already there.
    existed = m_below.statAt(folder, name, &st, AT_SYMLINK_NOFOLLOW,
                             kvc_platform::StatTimes::Skipped) == 0;
  } else if ((flags & O_CREAT) != 0) {
    // With O_EXCL the open succeeds only if it created the entry, so no lookup is needed.
    existed = false;
  }
  int fd = m_below.openAt(folder, name, flags, mode);
  if (fd < 0) return fd;
  ErrnoKeeper keep;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_open[fd] = subject;
  }
  if (!existed) {
    Identity id;
    if (identify(fd, id)) {
      std::lock_guard<std::mutex> guard(m_mutex);
      // The inode number may have belonged to a deleted file; a fresh state drops the ranges left
      // from that one.
      m_files[id] = FileState();
    }
    noteEntryChange(folder, subject);
  }
  return fd;
}

int FailingFileSystem::close(int fd) {
  // The name is read first because the entry is erased further down.
  const std::string subject = nameOf(fd);
  int error = enter(FsCall::Close, subject);
  // The descriptor is closed below even when a failure is injected, so the test process does not
  // leak it.
  int result = m_below.close(fd);
  {
    ErrnoKeeper keep;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_open.erase(fd);
  }
  if (error != 0) {
    // The descriptor is released either way, as close does on Linux.
    errno = error;
    return -1;
  }
  return result;
}

ssize_t FailingFileSystem::readAt(int fd, void* buffer, size_t length, off_t offset) {
  if (int error = enter(FsCall::Read, nameOf(fd))) {
    errno = error;
    return -1;
  }
  return m_below.readAt(fd, buffer, length, offset);
}

ssize_t FailingFileSystem::writeAt(int fd, const void* buffer, size_t length, off_t offset) {
  bool shortened = false;
  const std::string subject = nameOf(fd) + " (" + std::to_string(length) + " bytes at " +
                              std::to_string(static_cast<long long>(offset)) + ")";
  if (int error = enter(FsCall::Write, subject, &shortened)) {
    errno = error;
    return -1;
  }
  if (shortened) {
    // Half of one byte would be a write of zero bytes, so lengths below 2 fail outright with
    // ENOSPC.
    if (length < 2) {
      errno = ENOSPC;
      return -1;
    }
    // A write of 4096 bytes becomes 2048 and one of 5 becomes 2. The recorded subject still shows
    // the length asked for.
    length /= 2;
  }
  ssize_t count = m_below.writeAt(fd, buffer, length, offset);
  if (count > 0) {
    Identity id;
    if (identify(fd, id)) {
      std::lock_guard<std::mutex> guard(m_mutex);
      FileState& state = m_files[id];
      // Only the bytes actually written are marked: 100 asked for at offset 50 but 60 written
      // gives 50-110. Rewriting lost bytes makes them dirty again, so another flush can save them.
      addRange(state.dirty, offset, offset + count);
      removeRange(state.lost, offset, offset + count);
    }
  }
  return count;
}

int FailingFileSystem::truncate(int fd, off_t length) {
  if (int error = enter(FsCall::Truncate, nameOf(fd) + " (to " + std::to_string(length) + ")")) {
    errno = error;
    return -1;
  }
  int result = m_below.truncate(fd, length);
  if (result == 0) {
    Identity id;
    if (identify(fd, id)) {
      std::lock_guard<std::mutex> guard(m_mutex);
      FileState& state = m_files[id];
      // Bytes past the new end no longer exist and need no flush: cutting to 100 turns 50-150 into
      // 50-100.
      removeRange(state.dirty, length, INT64_MAX);
      removeRange(state.lost, length, INT64_MAX);
    }
  }
  return result;
}

int FailingFileSystem::sync(int fd) { return flush(fd, false); }

int FailingFileSystem::dataSync(int fd) { return flush(fd, true); }

// An injected failure never reaches m_below. Injected and real failures are then treated alike in
// the bookkeeping.
int FailingFileSystem::flush(int fd, bool dataOnly) {
  int error = enter(FsCall::Sync, dataOnly ? nameOf(fd) + " (data)" : nameOf(fd));
  int result = -1;
  if (error == 0) {
    result = dataOnly ? m_below.dataSync(fd) : m_below.sync(fd);
  } else {
    errno = error;
  }
  // Set up after result and errno are final, so the stat below cannot change the error the caller
  // sees.
  ErrnoKeeper keep;
  struct stat st;
  if (m_below.stat(fd, &st, kvc_platform::StatTimes::Skipped) != 0) return result;
  const Identity id(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  std::lock_guard<std::mutex> guard(m_mutex);
  if (S_ISDIR(st.st_mode)) {
    FolderState& state = m_folders[id];
    if (result != 0) state.lost.insert(state.dirty.begin(), state.dirty.end());
    state.dirty.clear();
  } else {
    FileState& state = m_files[id];
    // Dirty data is cleared even on failure, so a retry does not bring it back. If 0-4096 is dirty
    // and a sync fails, a second successful sync leaves nothing dirty but 0-4096 still lost.
    if (result != 0)
      for (const auto& range : state.dirty) addRange(state.lost, range.first, range.second);
    state.dirty.clear();
  }
  return result;
}

int FailingFileSystem::stat(int fd, struct stat* st, kvc_platform::StatTimes times) {
  if (int error = enter(FsCall::Stat, nameOf(fd))) {
    errno = error;
    return -1;
  }
  return m_below.stat(fd, st, times);
}

int FailingFileSystem::statAt(int folder, const char* name, struct stat* st, int flags,
                              kvc_platform::StatTimes times) {
  if (int error = enter(FsCall::Stat, name != nullptr ? name : "")) {
    errno = error;
    return -1;
  }
  return m_below.statAt(folder, name, st, flags, times);
}

int FailingFileSystem::lock(int fd, int operation) {
  // LOCK_UN is tested first, and a LOCK_NB bit beside the operation does not show in the text.
  const char* what = (operation & LOCK_UN) != 0   ? " (unlock)"
                     : (operation & LOCK_EX) != 0 ? " (exclusive)"
                                                  : " (shared)";
  if (int error = enter(FsCall::Lock, nameOf(fd) + what)) {
    errno = error;
    return -1;
  }
  return m_below.lock(fd, operation);
}

int FailingFileSystem::renameAt(int folder, const char* from, const char* to) {
  const std::string source = from != nullptr ? from : "";
  const std::string target = to != nullptr ? to : "";
  if (int error = enter(FsCall::Rename, source + " -> " + target)) {
    errno = error;
    return -1;
  }
  int result = m_below.renameAt(folder, from, to);
  if (result == 0) {
    // A rename changes two entries of the folder, the name that goes and the name that appears.
    // The file's byte ranges need no move, since they hang on its inode.
    noteEntryChange(folder, source);
    noteEntryChange(folder, target);
  }
  return result;
}

int FailingFileSystem::unlinkAt(int folder, const char* name, int flags) {
  const std::string subject = name != nullptr ? name : "";
  if (int error = enter(FsCall::Unlink, subject)) {
    errno = error;
    return -1;
  }
  int result = m_below.unlinkAt(folder, name, flags);
  if (result == 0) noteEntryChange(folder, subject);
  return result;
}

int FailingFileSystem::makeFolderAt(int folder, const char* name, mode_t mode) {
  const std::string subject = name != nullptr ? name : "";
  if (int error = enter(FsCall::MakeFolder, subject)) {
    errno = error;
    return -1;
  }
  int result = m_below.makeFolderAt(folder, name, mode);
  if (result == 0) noteEntryChange(folder, subject);
  return result;
}

int FailingFileSystem::changeMode(int fd, mode_t mode) {
  if (int error = enter(FsCall::ChangeMode, nameOf(fd))) {
    errno = error;
    return -1;
  }
  return m_below.changeMode(fd, mode);
}

int FailingFileSystem::controlFlags(int fd, int command, int argument) {
  if (int error = enter(FsCall::ControlFlags, nameOf(fd))) {
    errno = error;
    return -1;
  }
  return m_below.controlFlags(fd, command, argument);
}

int FailingFileSystem::listFolder(int folder, std::vector<std::string>& names) {
  if (int error = enter(FsCall::List, nameOf(folder))) {
    errno = error;
    return -1;
  }
  return m_below.listFolder(folder, names);
}

uint64_t FailingFileSystem::count(FsCall kind) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  int index = static_cast<int>(kind);
  return index >= 0 && index < kFsCallKinds ? m_counts[index] : 0;
}

uint64_t FailingFileSystem::total() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_total;
}

std::vector<FsCallRecord> FailingFileSystem::calls() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_calls;
}

// A descriptor leaves this list on close, even when that close was made to report a failure.
std::vector<std::pair<int, std::string>> FailingFileSystem::openDescriptors() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return std::vector<std::pair<int, std::string>>(m_open.begin(), m_open.end());
}

// Counts are not reset, so to hit the next write n must be count(FsCall::Write) + 1. Clearing
// m_shortWritten keeps an earlier short write from failing writes under the new fault.
void FailingFileSystem::arm(const FsFault& fault) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_fault = fault;
  m_armed = true;
  m_shortWritten = false;
}

// Counting, recording and the tracking of changes go on; only the injection stops.
void FailingFileSystem::disarm() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_armed = false;
}

uint64_t FailingFileSystem::injected() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_injected;
}

// Looks at the folder itself and the regular files directly in it, not at subfolders. A folder
// that cannot be opened gives an empty list, the same as one with nothing to report.
std::vector<std::string> FailingFileSystem::report(const std::string& folderPath, bool lost) const {
  ErrnoKeeper keep;
  std::vector<std::string> found;
  int folder = m_below.openAt(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder < 0) return found;
  Identity folderId;
  std::vector<std::string> names;
  bool known = identify(folder, folderId);
  m_below.listFolder(folder, names);
  // Sorting makes the order of the file lines independent of the order in which the folder is
  // listed.
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, Identity>> entries;
  for (const std::string& name : names) {
    struct stat st;
    if (m_below.statAt(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW,
                       kvc_platform::StatTimes::Skipped) == 0 &&
        S_ISREG(st.st_mode))
      entries.emplace_back(
          name, Identity(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)));
  }
  m_below.close(folder);

  // Locked only now, once the calls below are done; from here on the collected identities are
  // matched against the tracked state.
  std::lock_guard<std::mutex> guard(m_mutex);
  if (known) {
    auto it = m_folders.find(folderId);
    if (it != m_folders.end())
      for (const std::string& name : lost ? it->second.lost : it->second.dirty)
        found.push_back("entry " + name);
  }
  for (const auto& entry : entries) {
    auto it = m_files.find(entry.second);
    if (it == m_files.end()) continue;
    const Ranges& ranges = lost ? it->second.lost : it->second.dirty;
    if (ranges.empty()) continue;
    // A line reads like "name: bytes 0-4096 8192-12288", where each end is the first byte not
    // included.
    std::string text = entry.first + ": bytes";
    describeRanges(ranges, text);
    found.push_back(text);
  }
  return found;
}

std::vector<std::string> FailingFileSystem::lostChanges(const std::string& folderPath) const {
  return report(folderPath, true);
}

std::vector<std::string> FailingFileSystem::unflushedChanges(const std::string& folderPath) const {
  return report(folderPath, false);
}

}  // namespace kvc_platform
