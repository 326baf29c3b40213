/*
 * Records a store workload through the power-cut layer, then rebuilds the disk states a cut could
 * leave and checks that a new session reads each one as the store stood before or after the
 * interrupted commit. Recording comes first and yields step counts and snapshots: snapshot 0
 * precedes the first commit and snapshot i + 1 follows commit i. The check uses those indexes to
 * choose what a state may read as, and takes the states from the layer kept in the recording. Both
 * halves change process-wide settings, the file system in use and the store root, and set them
 * again before returning.
 */
#include "reliability/PowerCutSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "api/KVCacheSessionInterface.h"
#include "reliability/ReliabilitySupport.h"
#include "support/ovu.h"
#include "testutil/TestStore.h"

namespace kvcpower {
namespace {

// Limits only the texts kept; bad states beyond the fifth are still counted.
constexpr size_t kExamples = 5;
// The tool reads every state of the small form; the large form, with some
// ten times more states, reads one in this many.
constexpr size_t kLargeFormToolSample = 8;
// The divisor for choosing states: 1 takes each one, 8 takes the 1st, 9th, 17th and so on.
size_t toolSample() {
  return kvcrel::envCount("KVCACHE_POWERCUT_LARGE", 0) > 0 ? kLargeFormToolSample : 1;
}

// Without KVCACHE_BUILD_DIR the path is relative to the current directory: ./tools/kvcache.
std::string toolPath() {
  const char* build = std::getenv("KVCACHE_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/tools/kvcache";
}
// Stands for a unit that a snapshot lacks, so a unit missing on both sides compares equal.
constexpr const char* kAbsent = "<absent>";

// Building a std::string from a null pointer is undefined, so null gets a text of its own.
std::string text(const char* value) { return value == nullptr ? "(null)" : value; }

// Puts the status in the text, so a different failure counts as a different reading. The fields
// are copied into out before the record is freed. The five flags run together: with only
// isTryAndBuy set to 1 they read 00010.
std::string radavaText(KVCacheSessionRef session, const std::string& subdomain) {
  KVCRadavaData data = {};
  KVCacheStatus status = KVCacheGetRadavaData(session, subdomain.c_str(), &data);
  std::string out = "radava " + std::to_string(status);
  if (status == KVC_STATUS_OK) {
    out += " " + std::to_string(data.productID) + " " + text(data.serialNumber) + " " +
           text(data.displaySerialNumber) + " " + std::to_string(data.scenarioKey) + " " +
           text(data.productVersion) + " " + std::to_string(data.platform) + " " +
           text(data.language) + " " + std::to_string(data.isEducationProduct) +
           std::to_string(data.isPreReleaseProduct) + std::to_string(data.isPointProduct) +
           std::to_string(data.isTryAndBuy) + std::to_string(data.isVolumeLicensed) + " " +
           std::to_string(data.customerID);
    KVCacheFreeRadavaData(session, &data);
  }
  return out;
}

// Bytes are printed as numbers with a dot after each, so 1 and 23 ("1.23.") stay apart from 12 and
// 3 ("12.3.").
std::string bitmapText(const asnInst_Bitmap64c& bitmap) {
  std::string out = std::to_string(bitmap.Control) + ":";
  for (uint8_t byte : bitmap.FlagBytes) out += std::to_string(byte) + ".";
  return out;
}

std::string installerText(KVCacheSessionRef session, const std::string& subdomain) {
  asnInst_InstallerProductInfo info;
  // Starts from zeros, so a field that the call leaves alone reads the same each time.
  std::memset(&info, 0, sizeof info);
  KVCacheStatus status = KVCacheGetASNRadavaData(session, subdomain.c_str(), &info);
  std::string out = "installer " + std::to_string(status);
  if (status == KVC_STATUS_OK)
    out += " " + std::to_string(info.ProductIdentifier) + " " +
           std::to_string(info.ProductRevision) + " " + bitmapText(info.ProductPlatforms) + " " +
           bitmapText(info.ProductLocales) + " " + bitmapText(info.DefaultProductLocale) + " " +
           std::to_string(info.SeatNumber) + " " + bitmapText(info.ProductAttributes) + " " +
           bitmapText(info.DeliveryMethods) + " " + std::to_string(info.Expiration.ExpirationType) +
           "/" + std::to_string(info.Expiration.ExpirationValue) + " " +
           bitmapText(info.CustomerAttributes) + " " + std::to_string(info.CustomerIdentifier) +
           " " + std::to_string(info.OemIdentifier) + " " + std::to_string(info.OemRelease);
  return out;
}

std::string featuresText(KVCacheSessionRef session, const std::string& subdomain) {
  KVCFeatures features = {};
  KVCacheStatus status = KVCacheGetFeatures(session, subdomain.c_str(), &features);
  std::string out = "features " + std::to_string(status);
  if (status == KVC_STATUS_OK && features.featureList != nullptr) {
    std::vector<std::string> list;
    // The list is an array of pointers ended by a null one. Texts are copied here because the
    // records are freed below.
    for (KVCFeatureRecord** at = features.featureList; *at != nullptr; ++at)
      list.push_back(text((*at)->featureID) + "=" + std::to_string((*at)->status));
    // Sorted, so the same features returned in another order still compare equal.
    std::sort(list.begin(), list.end());
    for (const std::string& one : list) out += " " + one;
  }
  // Runs after a failed read as well; features was zeroed at the start.
  KVCacheFreeFeatures(session, &features);
  return out;
}

// Adds up to two units for one subdomain. A missing store file adds none, so the unit reads as
// absent; another failure is written down with its status and must match a snapshot like any other
// reading.
void readSubdomain(KVCacheSessionRef session, const std::string& subdomain, Snapshot& snapshot) {
  char** keys = nullptr;
  KVCacheStatus status = KVCacheGetAllKeysFromSubDomain(session, subdomain.c_str(), &keys);
  if (status == KVC_STATUS_OK) {
    std::vector<std::string> names;
    for (char** at = keys; at != nullptr && *at != nullptr; ++at) names.push_back(*at);
    // The names are copied by now, so the list can go before the values are read.
    KVCacheFreeKVStringList(session, &keys);
    std::sort(names.begin(), names.end());
    std::string values = "keys " + std::to_string(names.size()) + "\n";
    for (const std::string& key : names) {
      const char* value = nullptr;
      KVCacheStatus got = KVCacheGetValue(session, subdomain.c_str(), key.c_str(), &value);
      // A key that is listed but cannot be read keeps its status here, so the unit differs from
      // one where the read succeeded.
      values += key + "=" + std::to_string(got) + ":" + text(value) + "\n";
    }
    // Keys, radava data and installer info share one unit, so they must change together: new keys
    // beside an old radava record match neither snapshot. Features are a unit of their own and are
    // compared separately.
    values += radavaText(session, subdomain) + "\n" + installerText(session, subdomain);
    snapshot["values:" + subdomain] = values;
  } else if (status != KVC_STATUS_NO_STORE_FILE) {
    snapshot["values:" + subdomain] = "keys status " + std::to_string(status);
  }
  std::string features = featuresText(session, subdomain);
  if (features != "features " + std::to_string(KVC_STATUS_NO_STORE_FILE))
    snapshot["features:" + subdomain] = features;
}

std::string unit(const Snapshot& snapshot, const std::string& name) {
  auto found = snapshot.find(name);
  return found == snapshot.end() ? kAbsent : found->second;
}

// Keeps the example texts readable; the comparison itself uses the full values.
std::string shorten(const std::string& value) {
  return value.size() <= 160 ? value : value.substr(0, 160) + "...";
}

}  // namespace

Snapshot readStore(const std::vector<std::string>& known) {
  Snapshot snapshot;
  KVCacheSessionRef session = nullptr;
  // Leaves a snapshot with this one unit. The units that the recorded snapshots hold then read as
  // absent, which marks the state as bad.
  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) {
    snapshot["session"] = "no session";
    return snapshot;
  }
  // Known subdomains are read even when the listing leaves them out, so one that has vanished is
  // still noticed. The set drops names that come from both sources.
  std::set<std::string> subdomains(known.begin(), known.end());
  char** listed = nullptr;
  KVCacheStatus status = KVCacheGetAllSubDomains(session, &listed);
  snapshot["list status"] = std::to_string(status == KVC_STATUS_OK ? 0 : status);
  for (char** at = listed; at != nullptr && *at != nullptr; ++at) subdomains.insert(*at);
  if (listed != nullptr) KVCacheFreeKVStringList(session, &listed);
  for (const std::string& subdomain : subdomains) readSubdomain(session, subdomain, snapshot);
  KVCacheCloseSession(session, false);
  return snapshot;
}

// If no session can be made, edit is not run and that status is returned. Otherwise the session is
// closed whether or not the commit succeeded, and the result is the commit's own status.
KVCacheStatus commitWith(const std::function<void(KVCacheSessionRef)>& edit) {
  KVCacheSessionRef session = nullptr;
  KVCacheStatus status = KVCacheCreateSession(1, &session);
  if (status != KVC_STATUS_OK) return status;
  edit(session);
  status = KVCacheCommitSession(session);
  KVCacheCloseSession(session, false);
  return status;
}

// Leaves one more snapshot than commits, an order that checkCuts indexes by. The layer is held by
// pointer in the recording, so its address stays valid for top when the recording is returned.
Recording record(const Workload& workload, const std::string& root, const LayerAbove& above) {
  Recording recording;
  kvc_platform::FileSystem& system = kvc_platform::fileSystem();
  recording.layer.reset(new kvc_platform::PowerCutFileSystem(system));
  std::unique_ptr<kvc_platform::FileSystem> top(above ? above(*recording.layer) : nullptr);
  kvc_platform::FileSystem* previous = nullptr;
  // start comes before the layer is put in use, so what is on disk at that moment is the durable
  // base and later calls are steps on top of it.
  auto startRecording = [&] {
    EXPECT_TRUE(recording.layer->start(root)) << root;
    previous = kvc_platform::setFileSystem(top ? top.get() : recording.layer.get());
  };
  if (workload.recordSetup) {
    startRecording();
    workload.setup();
    // Cuts inside the setup are not checked, but what it left unflushed can still be lost at the
    // first cut checked.
    recording.firstCut = recording.layer->steps();
  } else {
    // Here the files exist before start, so they are durable, and firstCut stays 0.
    workload.setup();
    startRecording();
  }
  // What the store holds, read without recording (reads change nothing).
  recording.layer->pause(true);
  recording.snapshots.push_back(readStore(workload.subdomains));
  recording.layer->pause(false);
  for (const auto& commit : workload.commits) {
    recording.statuses.push_back(commit());
    // Taken before the reading below, so that the count marks the moment the commit returned.
    recording.returnedAt.push_back(recording.layer->steps());
    recording.layer->pause(true);
    recording.snapshots.push_back(readStore(workload.subdomains));
    recording.layer->pause(false);
  }
  // Must come before top is destroyed at the end of the function, or the process would go on using
  // a dead object.
  kvc_platform::setFileSystem(previous);
  recording.layer->stop();
  return recording;
}

Figures checkCuts(const Workload& workload, const Recording& recording,
                  const kvc_platform::PowerCutFileSystem::CutOptions& options,
                  const std::string& restoreRoot) {
  // Counts and examples build up over all cuts; the callback below changes them by reference.
  Figures figures;
  figures.steps = recording.layer->steps();
  kvctest::TempDir scratch;
  const std::string root = scratch.path();
  // Sessions find the store through this root, so from here on readStore sees the rebuilt state
  // and not the recorded store.
  ovu_set_common_files_dir(root.c_str());
  // The last step count is included: that is the cut after the final call. With firstCut 4 and 10
  // steps, k runs from 4 to 10, seven cuts.
  for (size_t k = recording.firstCut; k <= figures.steps; ++k) {
    ++figures.cuts;
    // The commits that had returned by this cut, and the one it interrupts.
    size_t returned = 0;
    // A cut exactly at a commit's return counts as after it. With returnedAt 9 and 15, k = 8 gives
    // 0, k = 9 gives 1 and k = 15 gives 2.
    while (returned < recording.returnedAt.size() && recording.returnedAt[returned] <= k)
      ++returned;
    // Inside a commit of a writer that knows no journal: not checked.
    const size_t started = returned == 0 ? recording.firstCut : recording.returnedAt[returned - 1];
    // With returnedAt 9 and 15 and commit 1 unprotected, cuts 10 to 14 are skipped, while 9 and 15
    // are checked.
    if (returned < recording.returnedAt.size() && k > started &&
        std::find(workload.unprotected.begin(), workload.unprotected.end(), returned) !=
            workload.unprotected.end())
      continue;
    const Snapshot& before = recording.snapshots[returned];
    // Null once the last commit has returned. The state must then read as the final snapshot,
    // since no commit is under way to excuse a difference.
    const Snapshot* after =
        returned + 1 < recording.snapshots.size() ? &recording.snapshots[returned + 1] : nullptr;
    recording.layer->forEachStateAfter(
        k, options, [&](const kvc_platform::PowerCutFileSystem::DiskState& state) {
          ++figures.states;
          // materialise refuses to overwrite, so the previous state has to go first.
          clearFolder(root);
          std::string why;
          std::vector<std::string> written;
          // Compared below with entryTree, which is sorted, so this relies on the state listing
          // its entries in the same order.
          for (const auto& entry : state.entries) written.push_back(entry.name);
          if (!kvc_platform::PowerCutFileSystem::materialise(state, root)) {
            why = "could not be materialised";
          } else {
            kvctest::clearLog();
            Snapshot read = readStore(workload.subdomains);
            std::set<std::string> units;
            // Takes names from the reading and the snapshots alike, so a unit that was lost and
            // one that should not exist are both compared.
            for (const Snapshot* s : {static_cast<const Snapshot*>(&read), &before, after})
              if (s != nullptr)
                for (const auto& one : *s) units.insert(one.first);
            for (const std::string& name : units) {
              const std::string got = unit(read, name);
              // Each unit is judged alone, so one may read as before while another reads as after.
              if (got == unit(before, name) || (after != nullptr && got == unit(*after, name)))
                continue;
              why += "\n  " + name + " reads " + shorten(got) +
                     "\n    before: " + shorten(unit(before, name)) +
                     (after != nullptr ? "\n    after: " + shorten(unit(*after, name)) : "");
            }
            // Compares names only, so it notices a file added, removed or moved, not changed
            // bytes.
            if (entryTree(root) != written) why += "\n  the read changed the store's entries";
            // The tool's read commands (three processes a state) on every
            // state of the small form and a sample of the large one: none
            // may fail where no committed key is unreadable, which the
            // comparison above has shown.  An empty store file that a cut of
            // a first commit leaves is no file to them either; such states
            // are counted.
            bool emptyStoreFile = false;
            for (const auto& entry : state.entries)
              if (!entry.folder && entry.bytes.empty() && entry.name.size() > 4 &&
                  entry.name.compare(entry.name.size() - 4, 4, ".kvc") == 0)
                emptyStoreFile = true;
            // Runs only for states that are good so far. The count was raised above, hence the -
            // 1, and it runs on across cuts, so sampling does not restart at each one.
            if (why.empty() && (figures.states - 1) % toolSample() == 0) {
              ++figures.toolStates;
              if (emptyStoreFile) ++figures.toolWithEmpty;
              for (const char* command : {"list", "dump", "verify"}) {
                std::string output;
                // The output is thrown away by the shell; only the exit status decides.
                const int exit = kvctest::runCommand(
                    toolPath() + " --root '" + root + "' " + command + " >/dev/null 2>&1", &output);
                if (exit != 0)
                  why += std::string("\n  kvcache ") + command + " exits " + std::to_string(exit);
              }
              if (entryTree(root) != written) why += "\n  the tool changed the store's entries";
            }
          }
          if (!why.empty()) {
            // A state counts once, however many reasons why has gathered.
            ++figures.bad;
            if (after == nullptr) ++figures.badAfterReturn;
            if (figures.examples.size() < kExamples)
              figures.examples.push_back(state.label + (after == nullptr ? " [returned]" : "") +
                                         why);
          }
          // Goes on after a bad state too, so the figures cover the whole listing.
          return true;
        });
  }
  clearFolder(root);
  // Points sessions back at the caller's store before scratch goes out of scope.
  ovu_set_common_files_dir(restoreRoot.c_str());
  return figures;
}

kvc_platform::PowerCutFileSystem::CutOptions cutOptions() {
  // The defaults are the small form; the large one raises the limits, so more states are tried per
  // cut.
  kvc_platform::PowerCutFileSystem::CutOptions options;
  if (kvcrel::envCount("KVCACHE_POWERCUT_LARGE", 0) > 0) {
    options.tornPrefixes = 48;
    options.tornSuffixes = 48;
    options.randomSubsets = 1000;
    options.everySubsetLimit = 10;
    options.folderSubsetLimit = 4;
    options.combinationLimit = 2048;
  }
  return options;
}

namespace {

// Adds the entries below folder with their relative paths, such as "sub" and then "sub/f". A
// folder that cannot be opened adds nothing.
void listInto(const std::string& folder, const std::string& prefix,
              std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Names are gathered first and the folder closed before going deeper, so only one is open at a
  // time, whatever the depth.
  std::vector<std::string> here;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    here.push_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : here) {
    names.push_back(prefix + name);
    struct stat st;
    const std::string path = folder + "/" + name;
    // lstat does not follow links, so a link to a folder is listed but not entered.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      listInto(path, prefix + name + "/", names);
  }
}

}  // namespace

std::vector<std::string> entryTree(const std::string& folder) {
  std::vector<std::string> names;
  listInto(folder, std::string(), names);
  // readdir promises no order. Sorting makes two listings comparable and puts a folder before its
  // entries, as "sub" sorts before "sub/f".
  std::sort(names.begin(), names.end());
  return names;
}

void clearFolder(const std::string& folder) {
  std::vector<std::string> names = entryTree(folder);
  ::chmod(folder.c_str(), 0700);
  // Removing an entry needs write and search permission on its folder. Going forward opens a
  // parent before the paths below it are looked up.
  for (const std::string& name : names) {
    struct stat st;
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(path.c_str(), 0700);
  }
  // Deepest first: a folder's entries sort after it.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    const std::string path = folder + "/" + *name;
    // unlink fails on a folder, and rmdir then takes it, as its listed entries went earlier in
    // this loop. Errors are not reported.
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
  }
}

}  // namespace kvcpower
