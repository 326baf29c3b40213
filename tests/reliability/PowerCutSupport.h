// Helpers of the power-cut tests: what a session reads from the whole store,
// one commit through the session interface, a workload's recording under
// the power-cut layer, and the check of every state a cut may leave.
#ifndef KVCACHE_TESTS_RELIABILITY_POWERCUTSUPPORT_H
#define KVCACHE_TESTS_RELIABILITY_POWERCUTSUPPORT_H

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KVCacheStatus.h"
#include "KVCacheWrapper.h"
#include "platform/PowerCutFileSystem.h"

namespace kvcpower {

// What a new session reads, unit by unit: "values:S" is everything of
// subdomain S's own file (the status of its key list, every key with its
// value, its radava data and installer info as typed records), "features:S"
// its features.  Units of subdomains that read as missing are absent.
using Snapshot = std::map<std::string, std::string>;

// Reads every subdomain listed in the store and every one of known.
Snapshot readStore(const std::vector<std::string>& known);

// One session that sets and deletes what edit says and commits; the
// commit's status.
KVCacheStatus commitWith(const std::function<void(KVCacheSessionRef)>& edit);

// A workload: the store it starts from (made with real files before the
// recording) and its commits, each recorded.
struct Workload {
  std::string name;
  std::vector<std::string> subdomains;  // every subdomain it touches or must leave alone
  std::function<void()> setup;
  std::vector<std::function<KVCacheStatus()>> commits;
  // The setup's commits are recorded too (from an empty store folder), so
  // that what they left unflushed (the journal marked idle) is unflushed at the
  // first cut.  False for a setup that writes files directly: they are
  // what a restarted machine found on its disk, durable.
  bool recordSetup = true;
  // Commits (by index) made by a writer that knows no journal: a cut in the
  // middle of one may tear its file, which is that writer's own risk, so
  // only the cuts before it starts and after it returns are checked.
  std::vector<size_t> unprotected = {};
};

// A recorded workload: the layer with its steps, the step count when each
// commit returned, and what the store read before the first commit and
// after each.
struct Recording {
  std::unique_ptr<kvc_platform::PowerCutFileSystem> layer;
  size_t firstCut = 0;  // the step count when the setup ended
  std::vector<size_t> returnedAt;
  std::vector<Snapshot> snapshots;
  std::vector<KVCacheStatus> statuses;
};

// Puts the layer made by above (when given) between the library and the
// power-cut layer, e.g. one that hides calls from the recording.
using LayerAbove = std::function<kvc_platform::FileSystem*(kvc_platform::FileSystem& below)>;

// Runs the workload's setup and commits under the current store root (a
// fresh one, which is the folder watched), recording the commits.
Recording record(const Workload& workload, const std::string& root,
                 const LayerAbove& above = LayerAbove());

struct Figures {
  size_t steps = 0;
  size_t cuts = 0;
  size_t states = 0;                  // distinct disk states read back
  size_t bad = 0;                     // states that broke a rule
  size_t badAfterReturn = 0;          // of them, states of cuts after the last commit returned
  size_t toolStates = 0;              // states also read by the tool (list, dump, verify)
  size_t toolWithEmpty = 0;           // of them, states with an empty store file
  std::vector<std::string> examples;  // the first few bad states and why
};

// Materialises every state of every cut into a fresh temporary root (the
// folders of the store included) and reads it back through a new session.  A state is bad
// when a unit reads neither as before nor as after the commit the cut
// interrupted (only as after when the cut follows the commit's return), or
// when the read left the entries changed (a file moved aside), or -- on a
// sample of the states -- when the tool's list, dump or verify fails.
// Restores the current store root afterwards.
Figures checkCuts(const Workload& workload, const Recording& recording,
                  const kvc_platform::PowerCutFileSystem::CutOptions& options,
                  const std::string& restoreRoot);

// The options of the test command's small form, or of the large form when
// KVCACHE_POWERCUT_LARGE is set to a positive number.
kvc_platform::PowerCutFileSystem::CutOptions cutOptions();

// Paths, relative to folder, of every entry below it, sorted.
std::vector<std::string> entryTree(const std::string& folder);
// Removes everything inside folder, whatever the modes; keeps folder.
void clearFolder(const std::string& folder);

}  // namespace kvcpower

#endif  // KVCACHE_TESTS_RELIABILITY_POWERCUTSUPPORT_H
