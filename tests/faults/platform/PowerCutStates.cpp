// The states a power cut may leave after a recorded step, and their
// materialisation as real files (see the header for the model).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <set>
#include <unordered_set>

#include "platform/PowerCutFileSystem.h"

namespace kvc_platform {
namespace {

// Builds the disk contents a power cut could leave after the first k recorded steps and writes a
// chosen one out as real files. forEachStateAfter replays the steps into durable and current
// versions, picks which unflushed entry changes survived, and combines each resulting tree with
// the possible versions of its files. File versions mix whole sectors of the durable and the
// current bytes at the sizes the file passed through. Seeds are fixed by the options and the cut,
// so the same recording gives the same states again. A DiskState lists parents before children,
// and materialise relies on that order.
constexpr int64_t kSector = 512;

// count values spread evenly over 1..n-1 (all of them when there are few).
std::vector<size_t> spread(size_t n, size_t count) {
  // Both ends are included: n = 10 and count = 4 give 1, 3, 6 and 9. Fewer than two items give
  // nothing, as no split would leave a part on each side.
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
  // An unmarked sector past the durable end reads as zeros even where the current version has
  // bytes. With 100 durable and 700 current bytes, sector 0 unmarked and sector 1 marked, bytes
  // 100 to 511 are zero.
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
  // Lengths are clipped to the sector's end first: 600 against 700 bytes differ in sector 1, while
  // 2000 against 3000 both clip to 1024 and leave the decision to the bytes.
  if (std::min(a.size(), end) != std::min(b.size(), end)) return true;
  const size_t stop = std::min(a.size(), end);
  return start < stop && a.compare(start, stop - start, b, start, stop - start) != 0;
}

// Mixes names and contents in list order and leaves out label and mode, so different choices that
// lead to the same disk count as one.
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
    // Indexes into the recorded steps, writes and truncations alone, in the order they were made.
    std::vector<size_t> pending;
  };
  std::vector<File> files;
  std::map<int, std::map<std::string, int>> durableEntries;
  std::map<int, std::map<std::string, int>> currentEntries;
  // Covers all folders together, because changes in different folders must also be applied in
  // their recorded order.
  std::vector<size_t> pendingEntries;
};

// Rebuilds the state from the start on every call; a k beyond the last step means all steps. The
// initial contents and entries count as already durable.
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
        // A write past the end leaves a gap of zeros: 4 bytes at offset 20 of a 10-byte file make
        // it 24 long, with 10 to 19 zero. Growing first also keeps the replace below within range.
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
        // Only the bytes become durable. A new file that was flushed can still vanish until its
        // folder is flushed too.
        file.durable = file.current;
        file.pending.clear();
        break;
      }
      case Kind::SyncFolder: {
        // Flushes the names in this one folder, not the contents of its files nor the entries of
        // its subfolders. Changes pending in other folders stay pending, in order.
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

// Serves both the replay, where every change applies, and the cut variants, where earlier changes
// may be left out, so it must cope with names that are not there.
void PowerCutFileSystem::applyEntryChange(const Step& step,
                                          std::map<std::string, int>& entries) const {
  if (step.kind == Kind::Create) {
    entries[step.name] = step.node;
  } else if (step.kind == Kind::Rename) {
    auto found = entries.find(step.name);
    // Happens when the creation of the source was lost but its rename was kept: the target then
    // keeps its old entry, if it had one.
    if (found == entries.end()) return;
    const int node = found->second;
    // Erasing before assigning keeps the entry when a file is renamed to its own name; the other
    // order would drop it.
    entries.erase(found);
    entries[step.to] = node;
  } else if (step.kind == Kind::Remove) {
    entries.erase(step.name);
  }
}

// Emits each folder before its content, and names in sorted order, so equal trees compare equal.
// Entries below kMaxDepth are left out, which also bounds the recursion.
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

// The durable version is always first, and the list is never empty. Versions with equal bytes
// appear once, under the label that came first.
PowerCutFileSystem::Versions PowerCutFileSystem::versionsOf(const Replay& state, int node, size_t k,
                                                            const CutOptions& options) const {
  Versions list;
  const Replay::File& file = state.files[static_cast<size_t>(node)];
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& label, std::string bytes) {
    if (seen.insert(bytes).second) list.emplace_back(label, std::move(bytes));
  };
  add("durable", file.durable);
  // Nothing written since the last flush means that durable and current are equal, so one version
  // is enough.
  if (file.pending.empty()) return list;
  add("all kept", file.current);
  // Sizes the file may have on the disk, and the sectors the writes since
  // its last flush touched.
  std::vector<int64_t> sizes{static_cast<int64_t>(file.durable.size()),
                             static_cast<int64_t>(file.current.size())};
  std::set<int64_t> touched;
  int64_t size = static_cast<int64_t>(file.durable.size());
  for (size_t index : file.pending) {
    const Step& step = m_steps[index];
    if (step.kind == Kind::Write) {
      const int64_t end = step.offset + static_cast<int64_t>(step.bytes.size());
      // The last byte is end - 1: 100 bytes at offset 500 touch sectors 0 and 1, since 599 / 512
      // is 1.
      for (int64_t s = step.offset / kSector; s <= (end - 1) / kSector; ++s)
        if (sectorDiffers(file.durable, file.current, s)) touched.insert(s);
      size = std::max(size, end);
    } else {
      // A truncation sets the size outright, whereas a write can only raise it. From 1000 durable
      // bytes, a write up to 3000 and a cut to 200 give the sizes 200, 1000 and 3000.
      size = step.offset;
    }
    sizes.push_back(size);
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  const std::vector<int64_t> sectors(touched.begin(), touched.end());
  size_t extent =
      static_cast<size_t>(std::max(file.durable.size(), file.current.size()) / kSector + 1);
  // A write that a later truncation cut off may have touched a sector beyond both versions;
  // without this the masks would be indexed past their end.
  if (!sectors.empty()) extent = std::max(extent, static_cast<size_t>(sectors.back() + 1));
  std::vector<char> none(extent, 0), all(extent, 0);
  for (int64_t s : sectors) all[static_cast<size_t>(s)] = 1;
  // Size and data can reach the disk separately, so each size is tried with none and with all of
  // the changed sectors. A grown size without its data reads as zeros at the end.
  for (int64_t sz : sizes) {
    add("no sector, size " + std::to_string(sz), tornBytes(file.durable, file.current, none, sz));
    add("every sector, size " + std::to_string(sz), tornBytes(file.durable, file.current, all, sz));
  }
  std::vector<std::pair<std::string, std::vector<char>>> subsets;
  const size_t count = sectors.size();
  // Every proper, non-empty subset: 3 sectors give bits 1 to 6. The bound of 63 keeps the shift
  // within 64 bits.
  if (count > 1 && count <= options.everySubsetLimit && count < 63) {
    for (uint64_t bits = 1; bits + 1 < (uint64_t{1} << count); ++bits) {
      std::vector<char> mask(extent, 0);
      for (size_t i = 0; i < count; ++i)
        mask[static_cast<size_t>(sectors[i])] = static_cast<char>((bits >> i) & 1);
      // The number is the bit mask over the changed sectors, not a sector number: 5 means the
      // first and the third of them.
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
    // Even and odd refer to positions in the list of changed sectors, not to sector numbers.
    for (size_t parity = 0; parity < 2; ++parity) {
      std::vector<char> mask(extent, 0);
      for (size_t i = parity; i < count; i += 2) mask[static_cast<size_t>(sectors[i])] = 1;
      subsets.emplace_back(parity == 0 ? "even sectors" : "odd sectors", std::move(mask));
    }
  }
  // Seeded by cut and node, so a file's random subsets do not depend on which files were handled
  // before it.
  std::mt19937 random(options.seed * 7919u + static_cast<uint32_t>(k) * 104729u +
                      static_cast<uint32_t>(node));
  for (size_t r = 0; count > 1 && r < options.randomSubsets; ++r) {
    std::vector<char> mask(extent, 0);
    for (int64_t s : sectors) mask[static_cast<size_t>(s)] = static_cast<char>(random() & 1);
    subsets.emplace_back("random sectors #" + std::to_string(r), std::move(mask));
  }
  const int64_t sizeBefore = static_cast<int64_t>(file.durable.size());
  const int64_t sizeAfter = static_cast<int64_t>(file.current.size());
  // Partial subsets are paired only with the sizes before and after; the sizes in between were
  // tried with none and all above.
  for (const auto& subset : subsets) {
    add(subset.first + ", size " + std::to_string(sizeAfter),
        tornBytes(file.durable, file.current, subset.second, sizeAfter));
    if (sizeBefore != sizeAfter)
      add(subset.first + ", size " + std::to_string(sizeBefore),
          tornBytes(file.durable, file.current, subset.second, sizeBefore));
  }
  return list;
}

// Returns false as soon as visit does, true once all states were shown. The mutex is held during
// the visits, so visit must not call anything that locks it again.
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
  masks.push_back(std::vector<bool>(n, false));
  if (n > 0) masks.push_back(std::vector<bool>(n, true));
  // With few changes every subset is tried. Otherwise each change is kept alone and dropped alone:
  // 10 changes give 20 masks besides none and all.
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
      // These are step indexes counted from 0, so a cut after step 3 can name at most 2.
      label += " " + std::to_string(state.pendingEntries[j]);
      applyEntryChange(step, entries[step.folder]);
    }
    if (n == 0) label = "entries durable";
    Tree tree;
    listTree(entries, m_watched, std::string(), 0, tree);
    if (seenFolders.insert(tree).second) folders.emplace_back(label, std::move(tree));
  }

  // Each file's versions, made once per cut.
  std::map<int, Versions> variants;
  // The returned references stay valid while more files are added, because a std::map does not
  // move its elements.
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
      // A file listed under two names is taken once, so both names show the same version.
      if (std::find(files.begin(), files.end(), node) != files.end()) continue;
      if (variantsOf(node).size() > 1) files.push_back(node);
    }
    std::vector<std::vector<size_t>> combinations;
    uint64_t product = 1;
    size_t widest = 1;
    for (int node : files) {
      const size_t c = variantsOf(node).size();
      widest = std::max(widest, c);
      // Stops multiplying once past the limit, which keeps the product from overflowing.
      product = product > options.combinationLimit ? product : product * c;
    }
    if (product <= options.combinationLimit) {
      // Counts like an odometer with the first file fastest: 2 and 3 versions give (0,0), (1,0),
      // (0,1) and so on, six in all. Without files there is one empty choice, so the tree itself
      // is still visited.
      std::vector<size_t> choice(files.size(), 0);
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
      // Shorter lists wrap around: 2 and 5 versions give (0,0), (1,1), (0,2), (1,3), (0,4). The
      // first choice is every file durable.
      for (size_t i = 0; i < widest && chosen.size() < options.combinationLimit; ++i) {
        std::vector<size_t> choice;
        for (int node : files) choice.push_back(i % variantsOf(node).size());
        if (chosen.insert(choice).second) combinations.push_back(choice);
      }
      // Draws may repeat, so the attempts are capped; otherwise the loop could run long when few
      // new mixtures are left.
      std::mt19937 random(options.seed * 31u + static_cast<uint32_t>(k));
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
          // A file outside the list has a single version, at index 0.
          size_t version = at == files.end() ? 0 : choice[static_cast<size_t>(at - files.begin())];
          const auto& picked = variantsOf(node)[version];
          out.bytes = picked.second;
          disk.label += "; " + entry.first + ": " + picked.first;
        }
        disk.entries.push_back(std::move(out));
      }
      if (!seenStates.insert(fingerprint(disk)).second) continue;
      if (!visit(disk)) return false;
    }
  }
  return true;
}

// The folder at path must exist and hold none of the names yet, as existing ones make it fail.
// What was created before a failure stays there.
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
      // Sets the exact mode, which the umask could have reduced at creation. The open descriptor
      // can still write even if that mode forbids it.
      ok = fd >= 0 && ::fchmod(fd, entry.mode) == 0;
      size_t done = 0;
      while (ok && done < entry.bytes.size()) {
        // A write may take only part of the bytes, so it continues from done; an interrupted one
        // is repeated, and zero bytes counts as failure.
        ssize_t count = ::write(fd, entry.bytes.data() + done, entry.bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        ok = count > 0;
        if (ok) done += static_cast<size_t>(count);
      }
      if (fd >= 0 && ::close(fd) != 0) ok = false;
    }
    if (!ok) break;
  }
  // Goes backwards so that children get their modes before their parents; a parent without search
  // permission would otherwise block the way to them.
  for (auto entry = state.entries.rbegin(); ok && entry != state.entries.rend(); ++entry)
    if (entry->folder) ok = ::fchmodat(folder, entry->name.c_str(), entry->mode, 0) == 0;
  ::close(folder);
  return ok;
}

}  // namespace kvc_platform
