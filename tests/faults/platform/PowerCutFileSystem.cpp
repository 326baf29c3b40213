// Recording: every call forwarded, every change below the watched folder
// numbered as a step (see the header).  The states a cut may leave are
// made in PowerCutStates.cpp.
#include "platform/PowerCutFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kvc_platform {
namespace {

// Device and inode together identify a file whatever its name, so a node is found again after a
// rename or through a second descriptor.
std::pair<uint64_t, uint64_t> identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

PowerCutFileSystem::PowerCutFileSystem(FileSystem& below) : m_below(below) {}
PowerCutFileSystem::~PowerCutFileSystem() = default;

// Fills in the entries of the folder node from the folder open on fd, depth first. It runs under
// the mutex that start() holds and calls only the layer below: this layer's own methods would lock
// that mutex again, and the snapshot would mix with the recording.
bool PowerCutFileSystem::snapshotFolder(int fd, int node, int depth) {
  std::vector<std::string> names;
  if (m_below.listFolder(fd, names) != 0) return false;
  for (const std::string& name : names) {
    struct stat entry;
    // AT_SYMLINK_NOFOLLOW makes a symbolic link show as itself, so it fails both type tests below
    // and is left out. A name that cannot be looked up is skipped without failing the snapshot.
    if (m_below.statAt(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW,
                       kvc_platform::StatTimes::Skipped) != 0)
      continue;
    if (S_ISDIR(entry.st_mode)) {
      const int child = addNode(entry, true, std::string());
      // m_nodes is indexed afresh after every addNode, because its push_back may move the vector;
      // a reference to the parent node kept across the loop would dangle.
      m_nodes[static_cast<size_t>(node)].entries[name] = child;
      // The watched folder is scanned at depth 0. A folder found while scanning at depth 8 still
      // gets a node and an entry, but its contents are not read.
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
    // A read may return fewer bytes than asked, so the loop goes on from done. If the file ends
    // before st_size, the resize below drops the zero filler that was never read.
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

// The node numbers, descriptors and steps of an earlier recording refer to each other, so they are
// cleared together. Descriptors opened before this call are therefore unknown to the layer, and
// changes made through them add no step.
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
  bool ok = m_below.stat(folder, &st, kvc_platform::StatTimes::Skipped) == 0;
  if (ok) {
    m_watched = addNode(st, true, std::string());
    ok = snapshotFolder(folder, m_watched, 0);
  }
  m_below.close(folder);
  // Recording is switched on only once the snapshot is complete; after a failed one it stays off,
  // whatever nodes were already added.
  m_recording = ok;
  return ok;
}

void PowerCutFileSystem::stop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_recording = false;
}

// Only record() looks at this flag. While paused, openAt still adds nodes and maps descriptors, so
// a file opened during the pause is known when recording resumes.
void PowerCutFileSystem::pause(bool paused) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_paused = paused;
}

size_t PowerCutFileSystem::steps() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_steps.size();
}

// The lock is taken here and not in describe(), since a std::mutex must not be locked twice by one
// thread.
std::string PowerCutFileSystem::describeStep(size_t k) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return describe(k);
}

// The caller must hold the mutex. k equal to the number of steps is a valid cut, the one after
// everything, and gives "end". A write of 1024 bytes at 512 to node 3 reads "write file 3 at 512,
// 1024 bytes".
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

int PowerCutFileSystem::nodeOfDescriptor(int fd) const {
  auto found = m_descriptors.find(fd);
  return found == m_descriptors.end() ? -1 : found->second;
}

// Gives -1 for AT_FDCWD, for an unknown descriptor and for a file. Callers take -1 as outside the
// watched tree, so an entry changed by a path relative to the working directory is not recorded.
int PowerCutFileSystem::folderOfDescriptor(int fd) const {
  if (fd == AT_FDCWD) return -1;
  const int node = nodeOfDescriptor(fd);
  return node >= 0 && m_nodes[static_cast<size_t>(node)].folder ? node : -1;
}

int PowerCutFileSystem::nodeOfIdentity(const struct stat& st) const {
  auto found = m_identities.find(identityOf(st));
  return found == m_identities.end() ? -1 : found->second;
}

// The id returned is the index in m_nodes. Nodes are only appended until the next start(), so ids
// in steps, entries and descriptors stay valid even after the file is removed. The mask drops the
// file type: 0100644 becomes 0644.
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

void PowerCutFileSystem::record(Step step) {
  if (m_recording && !m_paused) m_steps.push_back(std::move(step));
}

// Works in three parts: find the parent node under the lock, call the layer below without it, then
// lock again to record. m_recording is tested again at the end because it may have changed in
// between.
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
    // Only ENOENT proves that the name was absent; a lookup failing for another reason says
    // nothing about it.
    absent = m_below.statAt(folder, name, &before, AT_SYMLINK_NOFOLLOW,
                            kvc_platform::StatTimes::Skipped) != 0 &&
             errno == ENOENT;
  }
  int fd = m_below.openAt(folder, name, flags, mode);
  if (fd < 0) return fd;
  // The bookkeeping after the open may change errno, so the value the open left is put back on
  // every later return.
  int error = errno;
  struct stat st;
  if (m_below.stat(fd, &st, kvc_platform::StatTimes::Skipped) != 0) {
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
    // An existing file or folder is matched by identity. This is also how a descriptor of the
    // watched folder, opened by its path, gets the node that later calls need as their parent.
    node = nodeOfIdentity(st);
  }
  if (node >= 0) {
    m_descriptors[fd] = node;
    // The step's offset stays 0, the new length. A file created with O_TRUNC gives two steps, the
    // creation and then this truncation.
    if ((flags & O_TRUNC) != 0 && !m_nodes[static_cast<size_t>(node)].folder) {
      Step step(Kind::Truncate);
      step.node = node;
      record(std::move(step));
    }
  } else {
    // The system reuses descriptor numbers. Without this, a file outside the watched tree could
    // inherit an old mapping and its writes would be recorded for the wrong node.
    m_descriptors.erase(fd);
  }
  errno = error;
  return fd;
}

int PowerCutFileSystem::close(int fd) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Forgotten before the real close: once that returns, another thread's open may get the same
    // number, and erasing afterwards would remove its new mapping.
    m_descriptors.erase(fd);
  }
  return m_below.close(fd);
}

ssize_t PowerCutFileSystem::readAt(int fd, void* buffer, size_t length, off_t offset) {
  return m_below.readAt(fd, buffer, length, offset);
}

// Records what was written, not what was asked: if 300 of 1024 bytes went through, the step holds
// 300. The bytes are copied because the caller may reuse its buffer. A count of 0 or -1 adds no
// step.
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

// A failed flush adds no step, so the changes before it still count as unflushed.
int PowerCutFileSystem::sync(int fd) {
  int result = m_below.sync(fd);
  if (result == 0) recordFlush(fd);
  return result;
}

// fdatasync makes a file's data and size durable, which is all the model
// keeps of a file; on a folder it flushes its entries as fsync does.
int PowerCutFileSystem::dataSync(int fd) {
  int result = m_below.dataSync(fd);
  if (result == 0) recordFlush(fd);
  return result;
}

// A file's flush carries its id in node, a folder's in folder; describe() reads them from those
// same fields.
void PowerCutFileSystem::recordFlush(int fd) {
  std::lock_guard<std::mutex> guard(m_mutex);
  int node = nodeOfDescriptor(fd);
  if (node < 0) return;
  if (!m_nodes[static_cast<size_t>(node)].folder) {
    Step step(Kind::SyncFile);
    step.node = node;
    record(std::move(step));
  } else {
    Step step(Kind::SyncFolder);
    step.folder = node;
    record(std::move(step));
  }
}

int PowerCutFileSystem::stat(int fd, struct stat* st, kvc_platform::StatTimes times) {
  return m_below.stat(fd, st, times);
}

int PowerCutFileSystem::statAt(int folder, const char* name, struct stat* st, int flags,
                               kvc_platform::StatTimes times) {
  return m_below.statAt(folder, name, st, flags, times);
}

int PowerCutFileSystem::lock(int fd, int operation) { return m_below.lock(fd, operation); }

// The step keeps names only. A rename leaves device and inode as they were, so the identity and
// descriptor maps need no update.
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

// The node stays, since earlier steps and descriptors still open may refer to it. Removing a file
// and removing a folder give the same kind of step.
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
  // The new folder's identity is needed for its node, and its real mode too, as the umask may have
  // cleared bits of the one asked for.
  if (m_below.statAt(folder, name, &st, AT_SYMLINK_NOFOLLOW, kvc_platform::StatTimes::Skipped) != 0)
    return result;
  std::lock_guard<std::mutex> guard(m_mutex);
  const int parent = folderOfDescriptor(folder);
  // m_recording is tested here as well as in record(), because addNode would otherwise add a node
  // after stop().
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
  // The mode is stored on the node and not as a step, so it has no place in the order of changes
  // and is kept even while paused.
  if (node >= 0 && m_recording) m_nodes[static_cast<size_t>(node)].mode = mode & 07777u;
  return result;
}

int PowerCutFileSystem::controlFlags(int fd, int command, int argument) {
  return m_below.controlFlags(fd, command, argument);
}

int PowerCutFileSystem::listFolder(int folder, std::vector<std::string>& names) {
  return m_below.listFolder(folder, names);
}

}  // namespace kvc_platform
