// Recording of changes and the states a power cut may leave (see the header).
#include "platform/PowerCutFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <set>
#include <unordered_set>

namespace kvc_platform {
namespace {

// A cut tears files in units of this size: each sector of a torn file comes whole from one
// version, so a write of 512 aligned bytes is either there or not, while a longer one may be there
// in part.
constexpr int64_t kSector = 512;
// How deep below the watched folder start() looks and a state is written.
constexpr int kMaxDepth = 8;

// The device goes with the inode number because inode numbers are unique only within one file
// system.
std::pair<uint64_t, uint64_t> identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// count values spread evenly over 1..n-1 (all of them when there are few).
std::vector<size_t> spread(size_t n, size_t count) {
  std::vector<size_t> values;
  if (n < 2 || count == 0) return values;
  if (n - 1 <= count) {
    for (size_t j = 1; j < n; ++j) values.push_back(j);
    return values;
  }
  if (count == 1) return {n / 2};
  for (size_t t = 0; t < count; ++t) values.push_back(1 + t * (n - 2) / (count - 1));
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// A file's bytes after a cut: the sectors marked in fresh come from the
// current bytes, the others from the durable ones, zero where neither has
// a byte.
std::string tornBytes(const std::string& durable, const std::string& current,
                      const std::vector<char>& fresh, int64_t size) {
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t start = 0; start < size; start += kSector) {
    const int64_t end = std::min(size, start + kSector);
    const size_t sector = static_cast<size_t>(start / kSector);
    const bool fromCurrent = sector < fresh.size() && fresh[sector] != 0;
    for (int64_t i = start; i < end; ++i) {
      const size_t at = static_cast<size_t>(i);
      if (fromCurrent && at < current.size())
        out[at] = current[at];
      else if (at < durable.size())
        out[at] = durable[at];
    }
  }
  return out;
}

// Whether sector s reads differently in the two versions (a sector that
// does not is the same whichever version reaches the disk).
bool sectorDiffers(const std::string& a, const std::string& b, int64_t s) {
  const size_t start = static_cast<size_t>(s * kSector);
  const size_t end = start + static_cast<size_t>(kSector);
  // Each version is cut off at the sector's end before the lengths are compared, so growth behind
  // this sector does not count. With 100 and 600 bytes, sector 0 compares 100 with 512 and
  // differs; with 600 and 900 bytes it compares 512 with 512 and goes on to the bytes.
  if (std::min(a.size(), end) != std::min(b.size(), end)) return true;
  const size_t stop = std::min(a.size(), end);
  // Both versions end at stop here. The test for start < stop must come first, since
  // std::string::compare throws when its start lies past the end of the string.
  return start < stop && a.compare(start, stop - start, b, start, stop - start) != 0;
}

// Covers names, kinds and bytes in the order of the entries. The label and the modes take no part,
// so two ways to the same content give one value and forEachStateAfter visits that content once.
uint64_t fingerprint(const PowerCutFileSystem::DiskState& state) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const std::string& text) {
    hash ^= std::hash<std::string>()(text) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  };
  for (const PowerCutFileSystem::DiskEntry& entry : state.entries) {
    mix(entry.name);
    mix(entry.folder ? std::string("/") : entry.bytes);
  }
  return hash;
}

}  // namespace

// The disk as the first k steps left it: per file, durable and current
// bytes and the steps since its last flush; per folder, durable and
// current entries; the entry changes not yet made durable by a flush of
// their folder, in order.
struct PowerCutFileSystem::Replay {
  struct File {
    std::string durable;
    std::string current;
    // Indices into m_steps of the writes and truncations since the last flush, oldest first; empty
    // means that a cut can leave only the durable bytes.
    std::vector<size_t> pending;
  };
  std::vector<File> files;
  // Keyed by the folder's node, then by entry name, with the entry's node as value. Names and
  // bytes are kept apart because flushing a file does not make its name durable, nor the other way
  // round.
  std::map<int, std::map<std::string, int>> durableEntries;
  std::map<int, std::map<std::string, int>> currentEntries;
  std::vector<size_t> pendingEntries;
};

PowerCutFileSystem::PowerCutFileSystem(FileSystem& below) : m_below(below) {}
PowerCutFileSystem::~PowerCutFileSystem() = default;

// Adds a node for every folder and regular file below fd and enters it in the parent's entries;
// links and other kinds are skipped. An entry that can no longer be examined is passed over, but
// one that cannot be opened or listed makes the whole snapshot fail. The caller holds m_mutex and
// keeps ownership of fd.
bool PowerCutFileSystem::snapshotFolder(int fd, int node, int depth) {
  std::vector<std::string> names;
  if (m_below.listFolder(fd, names) != 0) return false;
  for (const std::string& name : names) {
    struct stat entry;
    if (m_below.statAt(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(entry.st_mode)) {
      const int child = addNode(entry, true, std::string());
      // The parent is looked up by index again after addNode, because adding a node may move the
      // whole vector; a reference held across the call would dangle.
      m_nodes[static_cast<size_t>(node)].entries[name] = child;
      // A folder found at the depth limit keeps its node and name but is not entered, so it
      // appears empty in the states. listTree stops at the same depth.
      if (depth >= kMaxDepth) continue;
      int sub =
          m_below.openAt(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      if (sub < 0) return false;
      const bool ok = snapshotFolder(sub, child, depth + 1);
      m_below.close(sub);
      if (!ok) return false;
      continue;
    }
    if (!S_ISREG(entry.st_mode)) continue;
    int file = m_below.openAt(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (file < 0) return false;
    std::string bytes(static_cast<size_t>(entry.st_size), '\0');
    size_t done = 0;
    // Reads may return less than asked, hence the loop. It ends early when nothing more comes, for
    // instance because the file shrank after it was examined, and the buffer is then cut to the
    // bytes that arrived.
    while (done < bytes.size()) {
      ssize_t count =
          m_below.readAt(file, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
      if (count <= 0) break;
      done += static_cast<size_t>(count);
    }
    bytes.resize(done);
    m_below.close(file);
    const int child = addNode(entry, false, std::move(bytes));
    m_nodes[static_cast<size_t>(node)].entries[name] = child;
  }
  return true;
}

// Drops everything recorded before and takes the folder's present content as durable. Descriptors
// opened earlier are forgotten too, so the folders and files to be followed must be opened through
// this object after the start. On failure recording stays off.
bool PowerCutFileSystem::start(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_recording = false;
  m_paused = false;
  m_watched = -1;
  m_nodes.clear();
  m_identities.clear();
  m_descriptors.clear();
  m_steps.clear();

  int folder = m_below.openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder < 0) return false;
  struct stat st;
  bool ok = m_below.stat(folder, &st) == 0;
  if (ok) {
    m_watched = addNode(st, true, std::string());
    ok = snapshotFolder(folder, m_watched, 0);
  }
  m_below.close(folder);
  m_recording = ok;
  return ok;
}

// Nodes and steps are kept, so the states can still be walked after recording has ended.
void PowerCutFileSystem::stop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_recording = false;
}

// Changes made during a pause still reach the file system below but are dropped from the record,
// not queued; later replays know nothing of them.
void PowerCutFileSystem::pause(bool paused) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_paused = paused;
}

size_t PowerCutFileSystem::steps() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_steps.size();
}

// Takes the lock and leaves the text to describe, which does not lock because forEachStateAfter
// calls it with the mutex already held.
std::string PowerCutFileSystem::describeStep(size_t k) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return describe(k);
}

std::string PowerCutFileSystem::describe(size_t k) const {
  if (k >= m_steps.size()) return "end";
  const Step& step = m_steps[k];
  const std::string node = std::to_string(step.node);
  switch (step.kind) {
    case Kind::Write:
      return "write file " + node + " at " + std::to_string(step.offset) + ", " +
             std::to_string(step.bytes.size()) + " bytes";
    case Kind::Truncate:
      return "truncate file " + node + " to " + std::to_string(step.offset);
    case Kind::SyncFile:
      return "flush file " + node;
    case Kind::SyncFolder:
      return "flush folder " + std::to_string(step.folder);
    case Kind::Create:
      return "create " + step.name + " (" +
             (m_nodes[static_cast<size_t>(step.node)].folder ? "folder " : "file ") + node + ")";
    case Kind::Rename:
      return "rename " + step.name + " to " + step.to;
    case Kind::Remove:
      return "remove " + step.name;
  }
  return "?";
}

// Gives -1 for a descriptor that belongs to nothing watched. Like the other lookups below, it
// expects the caller to hold m_mutex.
int PowerCutFileSystem::nodeOfDescriptor(int fd) const {
  auto found = m_descriptors.find(fd);
  return found == m_descriptors.end() ? -1 : found->second;
}

// Gives -1 for a file's descriptor and for AT_FDCWD, so creations, renames and removals relative
// to the working directory are not recorded.
int PowerCutFileSystem::folderOfDescriptor(int fd) const {
  if (fd == AT_FDCWD) return -1;
  const int node = nodeOfDescriptor(fd);
  return node >= 0 && m_nodes[static_cast<size_t>(node)].folder ? node : -1;
}

int PowerCutFileSystem::nodeOfIdentity(const struct stat& st) const {
  auto found = m_identities.find(identityOf(st));
  return found == m_identities.end() ? -1 : found->second;
}

// Node numbers are indices into m_nodes, and nodes are never taken out before the next start, so
// steps and entry maps can hold them. The initial bytes count as durable from the first step on;
// the mode keeps only the permission, set-id and sticky bits.
int PowerCutFileSystem::addNode(const struct stat& st, bool folder, std::string initial) {
  Node node;
  node.folder = folder;
  node.initial = std::move(initial);
  node.mode = static_cast<unsigned>(st.st_mode) & 07777u;
  m_nodes.push_back(std::move(node));
  const int id = static_cast<int>(m_nodes.size() - 1);
  m_identities[identityOf(st)] = id;  // a reused inode number is a new file
  return id;
}

// The one place that adds steps, in the order in which callers take m_mutex, which they must hold
// here. While stopped or paused the step is discarded.
void PowerCutFileSystem::record(Step step) {
  if (m_recording && !m_paused) m_steps.push_back(std::move(step));
}

// Works in three parts: find the parent and whether the name is absent, open below without holding
// the lock, then map the descriptor to its node and record. A failed open leaves no trace.
int PowerCutFileSystem::openAt(int folder, const char* name, int flags, mode_t mode) {
  // Whether this open creates the file: certain with O_EXCL, else told by
  // the entry's absence before the call.
  bool absent = false;
  int parent = -1;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_recording) parent = folderOfDescriptor(folder);
  }
  if (parent >= 0 && (flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
    struct stat before;
    // Links are not followed, so an existing link counts as present. Only ENOENT means absent; any
    // other failure says nothing about the entry and must not lead to a Create step.
    absent = m_below.statAt(folder, name, &before, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  int fd = m_below.openAt(folder, name, flags, mode);
  if (fd < 0) return fd;
  // The bookkeeping after the open may change errno, so the value the open left is put back on
  // each way out.
  int error = errno;
  struct stat st;
  // The open itself succeeded, so the caller gets its descriptor even though the file cannot be
  // identified; no node is mapped to it.
  if (m_below.stat(fd, &st) != 0) {
    errno = error;
    return fd;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_recording) {
    errno = error;
    return fd;
  }
  const bool created = parent >= 0 && (flags & O_CREAT) != 0 && ((flags & O_EXCL) != 0 || absent);
  int node = -1;
  if (created) {
    node = addNode(st, false, std::string());
    Step step(Kind::Create);
    step.node = node;
    step.folder = parent;
    step.name = name;
    record(std::move(step));
  } else {
    // An open that creates nothing is recognised by device and inode, whatever path led there.
    // This is also how the watched folder becomes known: opened by path it has no parent node, but
    // its identity was stored by start.
    node = nodeOfIdentity(st);
  }
  if (node >= 0) {
    m_descriptors[fd] = node;
    // O_TRUNC empties the file within the open, with no call to truncate, so the loss of the old
    // bytes needs a step of its own.
    if ((flags & O_TRUNC) != 0 && !m_nodes[static_cast<size_t>(node)].folder) {
      Step step(Kind::Truncate);
      step.node = node;
      record(std::move(step));
    }
  } else {
    // Descriptor numbers are used again. A mapping left over from an earlier file would credit the
    // writes to this one to the wrong node.
    m_descriptors.erase(fd);
  }
  errno = error;
  return fd;
}

int PowerCutFileSystem::close(int fd) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Forgotten before the real close: once closed, the number may be handed to another thread's
    // open, and erasing afterwards would remove that thread's new mapping.
    m_descriptors.erase(fd);
  }
  return m_below.close(fd);
}

ssize_t PowerCutFileSystem::readAt(int fd, void* buffer, size_t length, off_t offset) {
  return m_below.readAt(fd, buffer, length, offset);
}

// Recorded only after the write below succeeded, and with the bytes it took: if 300 of 512 bytes
// were written, the step holds 300. The step owns a copy, since the caller may reuse the buffer.
ssize_t PowerCutFileSystem::writeAt(int fd, const void* buffer, size_t length, off_t offset) {
  ssize_t count = m_below.writeAt(fd, buffer, length, offset);
  if (count <= 0) return count;
  int error = errno;
  std::lock_guard<std::mutex> guard(m_mutex);
  int node = nodeOfDescriptor(fd);
  if (node >= 0 && !m_nodes[static_cast<size_t>(node)].folder) {
    Step step(Kind::Write);
    step.node = node;
    step.offset = static_cast<int64_t>(offset);
    step.bytes.assign(static_cast<const char*>(buffer), static_cast<size_t>(count));
    record(std::move(step));
  }
  errno = error;
  return count;
}

int PowerCutFileSystem::truncate(int fd, off_t length) {
  int result = m_below.truncate(fd, length);
  if (result != 0) return result;
  std::lock_guard<std::mutex> guard(m_mutex);
  int node = nodeOfDescriptor(fd);
  if (node >= 0 && !m_nodes[static_cast<size_t>(node)].folder) {
    Step step(Kind::Truncate);
    step.node = node;
    step.offset = static_cast<int64_t>(length);
    record(std::move(step));
  }
  return result;
}

// A flush is recorded only when it succeeded, since replay turns it into durability. On a file it
// covers the bytes and size, on a folder only the entries directly in it.
int PowerCutFileSystem::sync(int fd) {
  int result = m_below.sync(fd);
  if (result != 0) return result;
  std::lock_guard<std::mutex> guard(m_mutex);
  int node = nodeOfDescriptor(fd);
  if (node < 0) return result;
  if (!m_nodes[static_cast<size_t>(node)].folder) {
    Step step(Kind::SyncFile);
    step.node = node;
    record(std::move(step));
  } else {
    Step step(Kind::SyncFolder);
    step.folder = node;
    record(std::move(step));
  }
  return result;
}

int PowerCutFileSystem::stat(int fd, struct stat* st) { return m_below.stat(fd, st); }

int PowerCutFileSystem::statAt(int folder, const char* name, struct stat* st, int flags) {
  return m_below.statAt(folder, name, st, flags);
}

int PowerCutFileSystem::lock(int fd, int operation) { return m_below.lock(fd, operation); }

// Both names lie in the same folder, so a single folder number is enough for the step.
int PowerCutFileSystem::renameAt(int folder, const char* from, const char* to) {
  int result = m_below.renameAt(folder, from, to);
  if (result != 0) return result;
  std::lock_guard<std::mutex> guard(m_mutex);
  const int parent = folderOfDescriptor(folder);
  if (parent >= 0) {
    Step step(Kind::Rename);
    step.folder = parent;
    step.name = from;
    step.to = to;
    record(std::move(step));
  }
  return result;
}

// The node stays in m_nodes after the removal, because a cut may lose the removal and then the
// file must appear again with its bytes.
int PowerCutFileSystem::unlinkAt(int folder, const char* name, int flags) {
  int result = m_below.unlinkAt(folder, name, flags);
  if (result != 0) return result;
  std::lock_guard<std::mutex> guard(m_mutex);
  const int parent = folderOfDescriptor(folder);
  if (parent >= 0) {
    Step step(Kind::Remove);
    step.folder = parent;
    step.name = name;
    record(std::move(step));
  }
  return result;
}

int PowerCutFileSystem::makeFolderAt(int folder, const char* name, mode_t mode) {
  int result = m_below.makeFolderAt(folder, name, mode);
  if (result != 0) return result;
  struct stat st;
  if (m_below.statAt(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return result;
  std::lock_guard<std::mutex> guard(m_mutex);
  const int parent = folderOfDescriptor(folder);
  // Recording is tested here and not left to record, because addNode would otherwise add a node
  // and replace the stored identity after the stop.
  if (m_recording && parent >= 0) {
    Step step(Kind::Create);
    step.node = addNode(st, true, std::string());
    step.folder = parent;
    step.name = name;
    record(std::move(step));
  }
  return result;
}

int PowerCutFileSystem::changeMode(int fd, mode_t mode) {
  int result = m_below.changeMode(fd, mode);
  if (result != 0) return result;
  std::lock_guard<std::mutex> guard(m_mutex);
  int node = nodeOfDescriptor(fd);
  // The mode is kept on the node and is not a step, so it takes no part in the cuts: states of
  // earlier cuts carry the mode set last as well.
  if (node >= 0 && m_recording) m_nodes[static_cast<size_t>(node)].mode = mode & 07777u;
  return result;
}

int PowerCutFileSystem::controlFlags(int fd, int command, int argument) {
  return m_below.controlFlags(fd, command, argument);
}

int PowerCutFileSystem::listFolder(int folder, std::vector<std::string>& names) {
  return m_below.listFolder(folder, names);
}

// Rebuilds the state from the snapshot each time, applying steps 0 to k - 1; a k beyond the end
// applies them all. Nodes created later than the cut are present as empty files or folders, but no
// entry names them yet. The caller holds m_mutex.
void PowerCutFileSystem::replay(size_t k, Replay& state) const {
  state.files.assign(m_nodes.size(), Replay::File());
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    state.files[i].durable = m_nodes[i].initial;
    state.files[i].current = m_nodes[i].initial;
  }
  state.durableEntries.clear();
  for (size_t i = 0; i < m_nodes.size(); ++i)
    if (m_nodes[i].folder) state.durableEntries[static_cast<int>(i)] = m_nodes[i].entries;
  state.currentEntries = state.durableEntries;
  state.pendingEntries.clear();
  for (size_t i = 0; i < k && i < m_steps.size(); ++i) {
    const Step& step = m_steps[i];
    switch (step.kind) {
      case Kind::Write: {
        Replay::File& file = state.files[static_cast<size_t>(step.node)];
        const size_t end = static_cast<size_t>(step.offset) + step.bytes.size();
        // A write behind the end leaves a gap that reads as zero: 10 bytes at offset 600 of a
        // 100-byte file give 610 bytes, with 100..599 zero.
        if (file.current.size() < end) file.current.resize(end, '\0');
        file.current.replace(static_cast<size_t>(step.offset), step.bytes.size(), step.bytes);
        file.pending.push_back(i);
        break;
      }
      case Kind::Truncate: {
        Replay::File& file = state.files[static_cast<size_t>(step.node)];
        file.current.resize(static_cast<size_t>(step.offset), '\0');
        file.pending.push_back(i);
        break;
      }
      case Kind::SyncFile: {
        Replay::File& file = state.files[static_cast<size_t>(step.node)];
        file.durable = file.current;
        file.pending.clear();
        break;
      }
      case Kind::SyncFolder: {
        // Only this folder's entries become durable. Changes in other folders stay pending in
        // their old order, which forEachStateAfter relies on when it applies a subset of them.
        state.durableEntries[step.folder] = state.currentEntries[step.folder];
        std::vector<size_t> left;
        for (size_t index : state.pendingEntries)
          if (m_steps[index].folder != step.folder) left.push_back(index);
        state.pendingEntries.swap(left);
        break;
      }
      case Kind::Create:
      case Kind::Rename:
      case Kind::Remove:
        applyEntryChange(step, state.currentEntries[step.folder]);
        state.pendingEntries.push_back(i);
        break;
    }
  }
}

// Applies one change to the entries of the step's folder. It must cope with changes whose
// forerunners were lost: after creating tmp and renaming it to a, keeping only the creation leaves
// tmp, keeping both leaves a, and keeping only the rename changes nothing, so an older a remains.
void PowerCutFileSystem::applyEntryChange(const Step& step,
                                          std::map<std::string, int>& entries) const {
  if (step.kind == Kind::Create) {
    entries[step.name] = step.node;
  } else if (step.kind == Kind::Rename) {
    auto found = entries.find(step.name);
    if (found == entries.end()) return;
    // The node number is copied before the erase, which invalidates the iterator. Assigning to the
    // new name then replaces whatever node stood there, as a rename does.
    const int node = found->second;
    entries.erase(found);
    entries[step.to] = node;
  } else if (step.kind == Kind::Remove) {
    entries.erase(step.name);
  }
}

// Lists paths relative to the first folder, each folder directly before its content. materialise
// needs that order to make a folder before its entries, and the sorted maps make equal trees equal
// lists. What lies under a folder that no entry names is not reached.
void PowerCutFileSystem::listTree(const std::map<int, std::map<std::string, int>>& folders,
                                  int folder, const std::string& prefix, int depth,
                                  std::vector<std::pair<std::string, int>>& out) const {
  auto found = folders.find(folder);
  if (found == folders.end() || depth > kMaxDepth) return;
  for (const auto& entry : found->second) {
    out.emplace_back(prefix + entry.first, entry.second);
    if (m_nodes[static_cast<size_t>(entry.second)].folder)
      listTree(folders, entry.second, prefix + entry.first + "/", depth + 1, out);
  }
}

// Lists the distinct contents a cut after step k may leave in one file. The durable version is
// always at index 0, which forEachStateAfter uses for files without a choice. Equal bytes are
// listed once, under the first label that gave them.
PowerCutFileSystem::Versions PowerCutFileSystem::versionsOf(const Replay& state, int node, size_t k,
                                                            const CutOptions& options) const {
  Versions list;
  const Replay::File& file = state.files[static_cast<size_t>(node)];
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& label, std::string bytes) {
    if (seen.insert(bytes).second) list.emplace_back(label, std::move(bytes));
  };
  add("durable", file.durable);
  if (file.pending.empty()) return list;
  add("all kept", file.current);
  // Sizes the file may have on the disk, and the sectors the writes since
  // its last flush touched.
  std::vector<int64_t> sizes{static_cast<int64_t>(file.durable.size()),
                             static_cast<int64_t>(file.current.size())};
  std::set<int64_t> touched;
  // Follows the size through each pending step. From 1000 durable bytes, a write ending at 1500, a
  // truncation to 200 and a write ending at 700 give 1500, 200 and 700, so the sizes tried are
  // 200, 700, 1000 and 1500.
  int64_t size = static_cast<int64_t>(file.durable.size());
  for (size_t index : file.pending) {
    const Step& step = m_steps[index];
    if (step.kind == Kind::Write) {
      const int64_t end = step.offset + static_cast<int64_t>(step.bytes.size());
      // The last sector is that of the last byte, end - 1; recorded writes are never empty. Twenty
      // bytes at offset 500 reach sectors 0 and 1. Sectors equal in both versions are left out, as
      // they would only multiply equal results.
      for (int64_t s = step.offset / kSector; s <= (end - 1) / kSector; ++s)
        if (sectorDiffers(file.durable, file.current, s)) touched.insert(s);
      size = std::max(size, end);
    } else {
      size = step.offset;
    }
    sizes.push_back(size);
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  const std::vector<int64_t> sectors(touched.begin(), touched.end());
  size_t extent =
      static_cast<size_t>(std::max(file.durable.size(), file.current.size()) / kSector + 1);
  // A touched sector can lie beyond both versions: with 100 durable bytes, a write to sector 9 and
  // then a truncation to 0, the sizes alone give an extent of 1. The masks are indexed by sector
  // number and so need 10 places.
  if (!sectors.empty()) extent = std::max(extent, static_cast<size_t>(sectors.back() + 1));
  std::vector<char> none(extent, 0), all(extent, 0);
  for (int64_t s : sectors) all[static_cast<size_t>(s)] = 1;
  // Data and size may reach the disk separately. A grown size without its sectors shows zeros in
  // the new part; the sectors without the new size lose what lies behind the old end.
  for (int64_t sz : sizes) {
    add("no sector, size " + std::to_string(sz), tornBytes(file.durable, file.current, none, sz));
    add("every sector, size " + std::to_string(sz), tornBytes(file.durable, file.current, all, sz));
  }
  std::vector<std::pair<std::string, std::vector<char>>> subsets;
  const size_t count = sectors.size();
  if (count > 1 && count <= options.everySubsetLimit && count < 63) {
    // Bit i stands for the i-th touched sector. For three sectors bits runs from 1 to 6; 0 and 7,
    // none and all, were added above. The bound of 63 keeps the shift within 64 bits.
    for (uint64_t bits = 1; bits + 1 < (uint64_t{1} << count); ++bits) {
      std::vector<char> mask(extent, 0);
      for (size_t i = 0; i < count; ++i)
        mask[static_cast<size_t>(sectors[i])] = static_cast<char>((bits >> i) & 1);
      subsets.emplace_back("sectors " + std::to_string(bits), std::move(mask));
    }
  }
  for (size_t j : spread(count, options.tornPrefixes)) {
    std::vector<char> mask(extent, 0);
    for (size_t i = 0; i < j; ++i) mask[static_cast<size_t>(sectors[i])] = 1;
    subsets.emplace_back("first " + std::to_string(j) + " sectors", std::move(mask));
  }
  for (size_t j : spread(count, options.tornSuffixes)) {
    std::vector<char> mask(extent, 0);
    for (size_t i = count - j; i < count; ++i) mask[static_cast<size_t>(sectors[i])] = 1;
    subsets.emplace_back("last " + std::to_string(j) + " sectors", std::move(mask));
  }
  if (count > 1) {
    // Even and odd refer to positions in the list of touched sectors, not to sector numbers: of 4,
    // 5 and 9 the even set is 4 and 9, the odd set 5.
    for (size_t parity = 0; parity < 2; ++parity) {
      std::vector<char> mask(extent, 0);
      for (size_t i = parity; i < count; i += 2) mask[static_cast<size_t>(sectors[i])] = 1;
      subsets.emplace_back(parity == 0 ? "even sectors" : "odd sectors", std::move(mask));
    }
  }
  // The seed depends only on the options, the cut and the node, so a failing state can be produced
  // again by the same call.
  std::mt19937 random(options.seed * 7919u + static_cast<uint32_t>(k) * 104729u +
                      static_cast<uint32_t>(node));
  for (size_t r = 0; count > 1 && r < options.randomSubsets; ++r) {
    std::vector<char> mask(extent, 0);
    for (int64_t s : sectors) mask[static_cast<size_t>(s)] = static_cast<char>(random() & 1);
    subsets.emplace_back("random sectors #" + std::to_string(r), std::move(mask));
  }
  // Partial sets are combined with only the durable and the current size, not with the sizes in
  // between, which keeps the number of versions down.
  const int64_t sizeBefore = static_cast<int64_t>(file.durable.size());
  const int64_t sizeAfter = static_cast<int64_t>(file.current.size());
  for (const auto& subset : subsets) {
    add(subset.first + ", size " + std::to_string(sizeAfter),
        tornBytes(file.durable, file.current, subset.second, sizeAfter));
    if (sizeBefore != sizeAfter)
      add(subset.first + ", size " + std::to_string(sizeBefore),
          tornBytes(file.durable, file.current, subset.second, sizeBefore));
  }
  return list;
}

// Joins every kept variant of the folder tree with versions of the files named in it and hands
// each distinct state to visit. The mutex is held throughout, so visit must not call methods of
// this object that lock it, such as steps or describeStep; materialise does not. Gives false as
// soon as visit does, true when the walk reached its end.
bool PowerCutFileSystem::forEachStateAfter(
    size_t k, const CutOptions& options, const std::function<bool(const DiskState&)>& visit) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  Replay state;
  replay(k, state);
  const std::string cut = "cut after step " + std::to_string(k) + " (" +
                          (k == 0 ? std::string("none") : describe(k - 1)) + ")";

  // The folders' variants: their durable entries with a subset of the
  // entry changes not yet flushed applied in order; each listed as the paths
  // reachable from the watched folder (a folder whose name is lost takes
  // its content with it).
  using Tree = std::vector<std::pair<std::string, int>>;
  std::vector<std::pair<std::string, Tree>> folders;
  const size_t n = state.pendingEntries.size();
  std::vector<std::vector<bool>> masks;
  // No change kept and all kept come first. Few pending changes get every other subset; for many,
  // each change alone and all but each one are tried, about 2n masks instead of 2 to the power n.
  masks.push_back(std::vector<bool>(n, false));
  if (n > 0) masks.push_back(std::vector<bool>(n, true));
  if (n > 1 && n <= options.folderSubsetLimit) {
    for (uint64_t bits = 1; bits + 1 < (uint64_t{1} << n); ++bits) {
      std::vector<bool> mask(n);
      for (size_t j = 0; j < n; ++j) mask[j] = ((bits >> j) & 1) != 0;
      masks.push_back(mask);
    }
  } else if (n > 1) {
    for (size_t j = 0; j < n; ++j) {
      std::vector<bool> only(n, false), allBut(n, true);
      only[j] = true;
      allBut[j] = false;
      masks.push_back(only);
      masks.push_back(allBut);
    }
  }
  std::set<Tree> seenFolders;
  for (const std::vector<bool>& mask : masks) {
    std::map<int, std::map<std::string, int>> entries = state.durableEntries;
    std::string label = "entries kept:";
    for (size_t j = 0; j < n; ++j) {
      if (!mask[j]) continue;
      const Step& step = m_steps[state.pendingEntries[j]];
      label += " " + std::to_string(state.pendingEntries[j]);
      // The kept changes are applied in recorded order on top of the durable entries, since a
      // rename may depend on a creation before it.
      applyEntryChange(step, entries[step.folder]);
    }
    if (n == 0) label = "entries durable";
    Tree tree;
    listTree(entries, m_watched, std::string(), 0, tree);
    // Different masks can lead to the same tree, for instance when a kept rename finds no source.
    // Only the first is kept, with its label.
    if (seenFolders.insert(tree).second) folders.emplace_back(label, std::move(tree));
  }

  // Each file's versions, made once per cut.
  std::map<int, Versions> variants;
  // The references handed out stay valid while further files are added, because a std::map does
  // not move its elements.
  auto variantsOf = [&](int node) -> const Versions& {
    auto found = variants.find(node);
    if (found != variants.end()) return found->second;
    return variants[node] = versionsOf(state, node, k, options);
  };

  std::unordered_set<uint64_t> seenStates;
  for (const auto& folder : folders) {
    // The files named in this variant that have more than one version.
    std::vector<int> files;
    for (const auto& entry : folder.second) {
      const int node = entry.second;
      if (m_nodes[static_cast<size_t>(node)].folder) continue;
      // A node is listed once, so it shows the same version wherever the tree names it.
      if (std::find(files.begin(), files.end(), node) != files.end()) continue;
      if (variantsOf(node).size() > 1) files.push_back(node);
    }
    std::vector<std::vector<size_t>> combinations;
    uint64_t product = 1;
    size_t widest = 1;
    for (int node : files) {
      const size_t c = variantsOf(node).size();
      widest = std::max(widest, c);
      // Stops multiplying once the limit is passed, as more factors could overflow. With a limit
      // of 100 and files of 8, 20 and 50 versions it goes 8, 160 and stays at 160.
      product = product > options.combinationLimit ? product : product * c;
    }
    if (product <= options.combinationLimit) {
      std::vector<size_t> choice(files.size(), 0);
      // Counts through the choices like an odometer whose first place turns fastest: 2 and 3
      // versions give (0,0), (1,0), (0,1), (1,1), (0,2), (1,2). Without files to choose for, the
      // product is 1 and a single empty choice still lets the tree be visited.
      for (uint64_t i = 0; i < product; ++i) {
        combinations.push_back(choice);
        for (size_t j = 0; j < files.size(); ++j) {
          if (++choice[j] < variantsOf(files[j]).size()) break;
          choice[j] = 0;
        }
      }
    } else {
      // Every file in its i-th version together, then random mixtures.
      std::set<std::vector<size_t>> chosen;
      // Files with fewer versions start over: with 2 and 5 versions the choices are (0,0), (1,1),
      // (0,2), (1,3), (0,4). So each version of each file appears at least once unless the limit
      // comes first.
      for (size_t i = 0; i < widest && chosen.size() < options.combinationLimit; ++i) {
        std::vector<size_t> choice;
        for (int node : files) choice.push_back(i % variantsOf(node).size());
        if (chosen.insert(choice).second) combinations.push_back(choice);
      }
      std::mt19937 random(options.seed * 31u + static_cast<uint32_t>(k));
      // Random draws repeat choices already taken, so the number of attempts is bounded as well as
      // the number of choices.
      for (size_t attempt = 0;
           attempt < 4 * options.combinationLimit && chosen.size() < options.combinationLimit;
           ++attempt) {
        std::vector<size_t> choice;
        for (int node : files) choice.push_back(random() % variantsOf(node).size());
        if (chosen.insert(choice).second) combinations.push_back(choice);
      }
    }

    for (const std::vector<size_t>& choice : combinations) {
      DiskState disk;
      disk.label = cut + "; " + folder.first;
      for (const auto& entry : folder.second) {
        DiskEntry out;
        out.name = entry.first;
        const int node = entry.second;
        out.mode = m_nodes[static_cast<size_t>(node)].mode;
        if (m_nodes[static_cast<size_t>(node)].folder) {
          out.folder = true;
        } else {
          auto at = std::find(files.begin(), files.end(), node);
          // A file missing from the list has a single version, at index 0.
          size_t version = at == files.end() ? 0 : choice[static_cast<size_t>(at - files.begin())];
          const auto& picked = variantsOf(node)[version];
          out.bytes = picked.second;
          disk.label += "; " + entry.first + ": " + picked.first;
        }
        disk.entries.push_back(std::move(out));
      }
      // Compared across all folder variants of this cut, since different entry changes can give
      // the same names and bytes. A repeated state is skipped without a visit.
      if (!seenStates.insert(fingerprint(disk)).second) continue;
      if (!visit(disk)) return false;
    }
  }
  return true;
}

// Writes the state into the existing folder at path with direct system calls, so nothing of it is
// recorded. None of the names may exist there yet: mkdirat and O_EXCL fail on one that does. On
// failure it stops and leaves what it had made.
bool PowerCutFileSystem::materialise(const DiskState& state, const std::string& path) {
  int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool ok = true;
  for (const DiskEntry& entry : state.entries) {
    if (entry.folder) {
      // Writable until its entries are in; its own mode comes last.
      ok = ::mkdirat(folder, entry.name.c_str(), 0700) == 0;
    } else {
      int fd = ::openat(folder, entry.name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      // The mode given to openat is narrowed by the process's umask; fchmod then sets exactly the
      // recorded one. The descriptor stays writable even if that mode forbids writing.
      ok = fd >= 0 && ::fchmod(fd, entry.mode) == 0;
      size_t done = 0;
      while (ok && done < entry.bytes.size()) {
        ssize_t count = ::write(fd, entry.bytes.data() + done, entry.bytes.size() - done);
        // A signal before any byte was written is no failure, so the write is tried again; a count
        // of 0 is one, which keeps the loop from running for ever.
        if (count < 0 && errno == EINTR) continue;
        ok = count > 0;
        if (ok) done += static_cast<size_t>(count);
      }
      if (fd >= 0 && ::close(fd) != 0) ok = false;
    }
    if (!ok) break;
  }
  // Goes backwards so that inner folders get their modes before the outer ones. If a folder a were
  // first given a mode without search permission, a/b could no longer be reached.
  for (auto entry = state.entries.rbegin(); ok && entry != state.entries.rend(); ++entry)
    if (entry->folder) ok = ::fchmodat(folder, entry->name.c_str(), entry->mode, 0) == 0;
  ::close(folder);
  return ok;
}

}  // namespace kvc_platform
