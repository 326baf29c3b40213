// A file-system layer that records every change the library makes to one
// folder and computes the states its disk may be left in by a power cut.
//
// It forwards every call, unchanged, to the layer below (given at
// construction; it is not owned and must outlive this one).  Between
// start() and stop() it records, for the watched folder, the folders below
// it and their files, each change as one numbered step: a write (file, offset, bytes), a
// truncation, a flush of a file or of the folder, a file or folder created,
// an entry renamed, an entry removed.  Reads, locks, status calls and mode
// changes are forwarded without being recorded.
//
// The model of the disk (what a power cut keeps):
//  - every file has a durable content and size, which a flush of that file
//    (sync or dataSync on its descriptor) makes equal to its current ones.  Data written
//    or truncated since the last flush may reach the disk in part: none of
//    it, all of it, or any subset of the 512-byte sectors those writes
//    touched, with the size the file had at the last flush or after any
//    later write or truncation.  Bytes inside the size that no surviving
//    write gave are zero.  Sectors that read the same in the durable and the
//    current version are the same whichever survives, so subsets are taken
//    of the sectors that differ.
//  - every folder has a durable map of names to files and folders, which a
//    flush of that folder makes equal to its current one.  Entries created,
//    renamed or removed and not yet flushed may be lost: all of them, or
//    (when few) any subset, applied in their order; each alone kept or
//    dropped when there are more.  A folder whose own name is lost takes its
//    entries with it.
//  - what was on disk when start() was called is durable.
// Not modelled: the durability of modes (the last mode set is always
// kept) and flags; folders more than 8 levels below the
// watched one; renames between folders; writes that reach the disk in
// an intermediate version (a sector written twice between two flushes is
// either its durable or its latest version); hard links made outside the
// library.
//
// Thread safety: the forwarding calls may come from any thread (one mutex
// guards the recording); start, stop and the state generation must not run
// while the library is in use.  Only tests install this layer.
#ifndef KVCACHE_PLATFORM_POWERCUTFILESYSTEM_H
#define KVCACHE_PLATFORM_POWERCUTFILESYSTEM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace kvc_platform {

class PowerCutFileSystem : public FileSystem {
 public:
  // One entry of a disk state: a regular file with its bytes, or a folder;
  // its name is a path relative to the watched folder.
  struct DiskEntry {
    std::string name;
    bool folder = false;
    std::string bytes;
    unsigned mode = 0;  // permission bits
  };
  // What the watched folder holds after a power cut, every folder before
  // its entries.
  struct DiskState {
    std::vector<DiskEntry> entries;
    std::string label;  // how the state was made, for failure messages
  };
  // How many states to generate per cut.
  struct CutOptions {
    size_t tornPrefixes = 3;       // torn writes keeping the first j sectors
    size_t tornSuffixes = 3;       // and the last j
    size_t randomSubsets = 2;      // random subsets of the sectors
    size_t everySubsetLimit = 3;   // every subset when a file has at most this many
    size_t folderSubsetLimit = 3;  // every subset of at most this many entry changes
    size_t combinationLimit = 16;  // states combining the files' variants, per folder variant
    uint32_t seed = 1;
  };

  explicit PowerCutFileSystem(FileSystem& below);
  ~PowerCutFileSystem() override;

  // Forgets any earlier recording and watches the folder at path: what it
  // holds now (regular files with their bytes, folders with their entries;
  // anything else is ignored) is the durable state.  False when a folder
  // or file in it cannot be read.
  bool start(const std::string& path);
  // Ends the recording; what was recorded stays available.
  void stop();
  // Recording paused (true) and resumed (false) between start and stop.
  void pause(bool paused);

  // The number of steps recorded; a cut after step k (0..steps()) keeps
  // steps 0..k-1 in the page cache and whatever the model lets survive.
  size_t steps() const;
  // A short description of step k ("write 3:512+1024", "sync folder").
  std::string describeStep(size_t k) const;
  // The states the disk may be in after a cut after step k, each once.
  // visit returns false to stop; the result is false when it did.
  bool forEachStateAfter(size_t k, const CutOptions& options,
                         const std::function<bool(const DiskState&)>& visit) const;
  // Writes state into the folder at path, which must exist and be empty,
  // every entry with its mode, through the operating system directly
  // (nothing of it is recorded).  False on any failure.
  static bool materialise(const DiskState& state, const std::string& path);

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

 private:
  enum class Kind { Write, Truncate, SyncFile, SyncFolder, Create, Rename, Remove };
  struct Step {
    explicit Step(Kind k) : kind(k) {}
    Kind kind;
    int node = -1;    // the file written, truncated, flushed or created
    int folder = -1;  // the folder of an entry change or flush
    std::string name;
    std::string to;
    int64_t offset = 0;  // write offset, truncation length
    std::string bytes;
  };
  struct Node {
    bool folder = false;
    std::string initial;                 // a file's durable bytes at start()
    std::map<std::string, int> entries;  // a folder's durable entries at start()
    unsigned mode = 0;                   // the last permission bits set
  };
  struct Replay;
  // How deep below the watched folder start() looks and a state is written.
  static constexpr int kMaxDepth = 8;

  std::string describe(size_t k) const;
  int nodeOfDescriptor(int fd) const;
  // The folder node open on fd, or -1 when fd is no folder this layer knows.
  int folderOfDescriptor(int fd) const;
  bool snapshotFolder(int fd, int node, int depth);
  int nodeOfIdentity(const struct stat& st) const;
  // A new node for the file or folder st describes (its mode taken from st).
  int addNode(const struct stat& st, bool folder, std::string initial);
  void record(Step step);
  // Records a good flush of fd (a file's data and size, or a folder's entries).
  void recordFlush(int fd);
  void replay(size_t k, Replay& replay) const;
  // The versions (label, bytes) a cut after step k may leave of a file,
  // each once, its durable one first.
  using Versions = std::vector<std::pair<std::string, std::string>>;
  Versions versionsOf(const Replay& state, int node, size_t k, const CutOptions& options) const;
  void applyEntryChange(const Step& step, std::map<std::string, int>& entries) const;
  // The paths (relative to the watched folder, parents first) and nodes of
  // every entry reachable from folder.
  void listTree(const std::map<int, std::map<std::string, int>>& folders, int folder,
                const std::string& prefix, int depth,
                std::vector<std::pair<std::string, int>>& out) const;

  FileSystem& m_below;
  mutable std::mutex m_mutex;
  bool m_recording = false;
  bool m_paused = false;
  int m_watched = -1;  // the node of the watched folder
  std::vector<Node> m_nodes;
  std::map<std::pair<uint64_t, uint64_t>, int> m_identities;  // (device, inode) -> node
  std::map<int, int> m_descriptors;                           // fd -> node
  std::map<std::string, int> m_initialEntries;                // the watched folder at start()
  std::vector<Step> m_steps;
};

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_POWERCUTFILESYSTEM_H
