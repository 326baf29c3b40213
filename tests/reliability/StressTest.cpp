// Many processes run random operations on a handful of shared subdomains:
// set and delete their own keys, delete their own subdomain, set, read and
// delete typed records and features, read, list, commit, and close without
// commit.  Each process owns its keys, so what every read must return and
// what the store must hold at the end follow from the process's own calls
// (StressModel).  Every read is checked as it happens; at the end, when all
// processes are done, each checks that every key it committed and did not
// delete later holds its last committed value, and that nothing else of its
// keys remains.
//
// Run size: KVCACHE_STRESS_PROCESSES (default 4) processes of
// KVCACHE_STRESS_OPERATIONS (default 200) operations each;
// KVCACHE_STRESS_ANCHORS=1 adds anchor keys (below).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "reliability/ReliabilitySupport.h"
#include "reliability/StressModel.h"
#include "testutil/TestStore.h"

namespace {

// Few subdomains and few keys make the processes meet in the same nodes often. kSharedCount must
// match this list, since it bounds the random index into it.
const char* const kShared[] = {"stress-shared-0", "stress-shared-1", "stress-shared-2"};
constexpr int kSharedCount = 3;
constexpr int kKeysPerSubdomain = 5;
constexpr int kFeatureIds = 4;
// The model files the typed records under these names as ordinary keys, so checkKeys also expects
// them when it lists the own subdomain.
constexpr const char* kRadavaKey = "__radava__";
constexpr const char* kInstallerKey = "__asn_prod_info__";
constexpr int kMaxReports = 8;

// Each worker adds to its own entry from its own process, and the test reads the sums after the
// workers are reaped, hence atomics in shared memory.
struct ProcessState {
  std::atomic<uint64_t> operations;
  std::atomic<uint64_t> commits;
  std::atomic<uint64_t> mismatches;
};

// Laid over the shared memory block. The array size is the upper limit for the process count,
// which the test caps at 64 to match.
struct StressRun {
  std::atomic<int> finished;  // processes done with their operations
  ProcessState processes[64];
};

enum Operation {
  kSet,
  kDeleteKey,
  kRead,
  kListKeys,
  kListSubdomains,
  kSetRadava,
  kGetRadava,
  kDeleteRadava,
  kSetInstaller,
  kGetInstaller,
  kDeleteInstaller,
  kSetFeature,
  kGetFeature,
  kDeleteFeatures,
  kDeleteOwn,
  kCommit,
  kCloseWithoutCommit,
  kCloseWithCommit,
  kOperationCount
};
// One weight per Operation, in the order of the enum. They add up to 98, so kSet is picked in
// about 24 of 98 operations and one of the three session-ending or committing kinds in 15 of 98. A
// weight left out would count as 0, and the last operation would never run.
constexpr int kWeights[kOperationCount] = {24, 10, 14, 5, 2, 4, 3, 2, 3, 2, 2, 4, 3, 2, 3, 9, 3, 3};

// One stress process.
class Worker {
 public:
  // The seed depends on the id alone, so a process draws the same random numbers in every run and
  // only the interleaving with the others changes. The unsigned product wraps without harm; id 0
  // gives seed 17.
  Worker(int id, long operations, bool anchored, ProcessState* state)
      : m_id(id),
        m_operations(operations),
        m_state(state),
        m_model("stress-own-" + std::to_string(id), anchored),
        m_random(static_cast<uint32_t>(id) * 2654435761u + 17) {}

  int run(StressRun* shared, int processes) {
    KVCacheSetLoggingMethod(nullptr);
    open();
    std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
    for (long op = 0; op < m_operations; ++op) {
      m_op = op;
      perform(static_cast<Operation>(pick(m_random)));
      m_state->operations.fetch_add(1);
    }
    // The last session is committed too, so the model's committed state covers every operation
    // before the final check.
    commit(KVCacheCloseSession(m_session, true));
    m_session = nullptr;
    // Wait until every process is done, then check the store.
    shared->finished.fetch_add(1);
    // The count goes up only after the final commit, so once it reaches processes no worker will
    // write again. A worker that dies earlier never counts itself, and the others then keep
    // waiting here until something ends them.
    while (shared->finished.load() < processes)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    open();
    checkEverything(m_model.committed());
    KVCacheCloseSession(m_session, false);
    return m_state->mismatches.load() == 0 ? 0 : 1;
  }

 private:
  // The process id in the name keeps the keys of different processes apart within one shared
  // subdomain: process 2 uses p2-k0 to p2-k4.
  std::string key(int j) const { return "p" + std::to_string(m_id) + "-k" + std::to_string(j); }
  std::string feature(int j) const { return "p" + std::to_string(m_id) + "-f" + std::to_string(j); }
  // Gives 0 to n - 1; n must be positive.
  int below(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }
  // A shared subdomain, or now and then the own one.
  std::string subdomain() { return below(10) < 7 ? kShared[below(kSharedCount)] : m_model.own(); }

  // fetch_add returns the count before the addition, so mismatches 0 to 7 are printed and later
  // ones are only counted. The count alone decides the exit code.
  void mismatch(const std::string& what) {
    if (m_state->mismatches.fetch_add(1) < kMaxReports)
      std::fprintf(stderr, "stress p%d op %ld: %s\n", m_id, m_op, what.c_str());
  }
  // Compares only success against failure: when a failure is expected, any status other than
  // KVC_STATUS_OK passes.
  void expectStatus(bool success, KVCacheStatus status, const std::string& what) {
    if (success != (status == KVC_STATUS_OK))
      mismatch(what + " returned " + std::to_string(status) +
               (success ? ", expected success" : ", expected a failure"));
  }

  void open() {
    if (KVCacheCreateSession(1, &m_session) != KVC_STATUS_OK) mismatch("no session");
  }
  // Takes the status of a commit or committing close that has already run. The exact code matters
  // here: a session that created and deleted the own subdomain must give 0xA, not just some
  // failure.
  void commit(KVCacheStatus status) {
    if (status != m_model.expectedCommitStatus())
      mismatch("commit returned " + std::to_string(status) + ", expected " +
               std::to_string(m_model.expectedCommitStatus()));
    // Must come after the comparison, because it resets the state from which the expected status
    // is worked out. It runs for 0xA as well, so the session's other changes then count as stored.
    m_model.committedSession();
    m_state->commits.fetch_add(1);
  }

  void checkValue(const std::string& sd, const std::string& k) {
    const char* value = nullptr;
    KVCacheStatus status = KVCacheGetValue(m_session, sd.c_str(), k.c_str(), &value);
    // Null means the key must not be found, so a read that still succeeds is a mismatch, for
    // example after a delete.
    const std::string* expected = m_model.value(sd, k);
    expectStatus(expected != nullptr, status, "reading " + sd + "/" + k);
    if (expected != nullptr && status == KVC_STATUS_OK && *expected != value)
      mismatch("reading " + sd + "/" + k + " gave " + value + ", expected " + *expected);
  }

  // expected holds the process's own keys in sd, and null stands for none. In a shared subdomain
  // the other processes' keys are left out of the comparison; in the own subdomain every listed
  // key counts, so a stray one is noticed.
  void checkKeys(const std::string& sd, const std::map<std::string, std::string>* expected) {
    char** list = nullptr;
    KVCacheStatus status = KVCacheGetAllKeysFromSubDomain(m_session, sd.c_str(), &list);
    const bool own = sd == m_model.own();
    if (m_model.nodeKnown(sd))
      expectStatus(m_model.hasNode(sd), status, "listing the keys of " + sd);
    // A failed call leaves no list to walk or free, and expectStatus has already judged the status
    // where it can be known.
    if (status != KVC_STATUS_OK) return;
    std::set<std::string> listed;
    // The closing dash matters: without it, process 1 would also take p12-k0 for its own key.
    const std::string prefix = "p" + std::to_string(m_id) + "-";
    for (char** entry = list; *entry != nullptr; ++entry)
      if (own || std::string(*entry).compare(0, prefix.size(), prefix) == 0) listed.insert(*entry);
    KVCacheFreeKVStringList(m_session, &list);
    // Both sides are sets, so the order in which the store lists the keys does not matter.
    std::set<std::string> wanted;
    if (expected != nullptr)
      for (const auto& entry : *expected) wanted.insert(entry.first);
    if (listed != wanted)
      mismatch("the keys of " + sd + " are not the " + std::to_string(wanted.size()) +
               " expected (" + std::to_string(listed.size()) + " listed)");
  }

  void checkRadava() {
    KVCRadavaData data = {};
    KVCacheStatus status = KVCacheGetRadavaData(m_session, m_model.own().c_str(), &data);
    const std::string* expected = m_model.value(m_model.own(), kRadavaKey);
    expectStatus(expected != nullptr, status, "reading the radava data");
    if (status != KVC_STATUS_OK) return;
    // The model keeps the number as decimal text, so the record's number is converted before
    // comparing. The other fields are not checked.
    if (expected != nullptr && std::to_string(data.productID) != *expected)
      mismatch("radava data " + std::to_string(data.productID) + ", expected " + *expected);
    KVCacheFreeRadavaData(m_session, &data);
  }

  void checkInstaller() {
    asnInst_InstallerProductInfo info = {};
    KVCacheStatus status = KVCacheGetASNRadavaData(m_session, m_model.own().c_str(), &info);
    const std::string* expected = m_model.value(m_model.own(), kInstallerKey);
    expectStatus(expected != nullptr, status, "reading the installer info");
    if (status == KVC_STATUS_OK && expected != nullptr &&
        std::to_string(info.ProductIdentifier) != *expected)
      mismatch("installer info " + std::to_string(info.ProductIdentifier) + ", expected " +
               *expected);
  }

  void checkFeature(int j) {
    int32_t value = 0;
    KVCacheStatus status =
        KVCacheGetFeatureStatus(m_session, m_model.own().c_str(), feature(j).c_str(), &value);
    // Features are kept apart from the keys in the model, so deleting the own subdomain does not
    // change what is expected here.
    auto found = m_model.view().features.find(feature(j));
    const bool present = found != m_model.view().features.end();
    expectStatus(present, status, "reading feature " + feature(j));
    if (present && status == KVC_STATUS_OK && value != found->second)
      mismatch("feature " + feature(j) + " is " + std::to_string(value) + ", expected " +
               std::to_string(found->second));
  }

  void checkListed() {
    char** list = nullptr;
    KVCacheStatus status = KVCacheGetAllSubDomains(m_session, &list);
    // Listing must succeed whatever this process did, because the test commits the stress-start
    // subdomain before any worker starts.
    expectStatus(true, status, "listing the subdomains");
    if (status != KVC_STATUS_OK) return;
    bool listed = false;
    for (char** entry = list; *entry != nullptr; ++entry)
      if (m_model.own() == *entry) listed = true;
    KVCacheFreeKVStringList(m_session, &list);
    // Features alone keep the own subdomain in the list, even when it has no key or was deleted.
    // Shared subdomains are not checked, since their presence can depend on other processes.
    const bool expected = m_model.hasNode(m_model.own()) || !m_model.view().features.empty();
    if (listed != expected)
      mismatch(std::string("the own subdomain is ") + (listed ? "" : "not ") + "listed");
  }

  // Everything the process owns, against view (which the model holds now).
  void checkEverything(const kvcrel::StressView&) {
    // The checks read the model's live view, so this is meant for a fresh session right after a
    // commit or a drop, when view and committed state are equal.
    for (const char* sd : kShared) {
      auto node = m_model.view().keys.find(sd);
      checkKeys(sd, node == m_model.view().keys.end() ? nullptr : &node->second);
      // Goes through all the possible keys, not only the expected ones, so a deleted key that came
      // back is found as well.
      for (int j = 0; j < kKeysPerSubdomain; ++j) checkValue(sd, key(j));
    }
    auto own = m_model.view().keys.find(m_model.own());
    checkKeys(m_model.own(), own == m_model.view().keys.end() ? nullptr : &own->second);
    for (int j = 0; j < kKeysPerSubdomain; ++j) checkValue(m_model.own(), key(j));
    checkRadava();
    checkInstaller();
    for (int j = 0; j < kFeatureIds; ++j) checkFeature(j);
  }

  // Makes one store call and the matching change or check in the model. Both must stay in step: a
  // change made on one side only would show up as mismatches in later operations.
  void perform(Operation operation) {
    const std::string own = m_model.own();
    // Unique per process and operation, so a wrong value in a report tells who wrote it and when:
    // v2-57 comes from process 2, operation 57.
    const std::string value = "v" + std::to_string(m_id) + "-" + std::to_string(m_op);
    switch (operation) {
      case kSet: {
        std::string sd = subdomain(), k = key(below(kKeysPerSubdomain));
        expectStatus(true, KVCacheSetValue(m_session, sd.c_str(), k.c_str(), value.c_str()),
                     "setting " + sd + "/" + k);
        m_model.set(sd, k, value);
        break;
      }
      case kDeleteKey: {
        std::string sd = subdomain(), k = key(below(kKeysPerSubdomain));
        KVCacheStatus status = KVCacheDeleteKeyInSubDomain(m_session, sd.c_str(), k.c_str());
        // The model's deleteKey both makes the change and tells whether the store had to succeed;
        // deleting an absent key must fail.
        expectStatus(m_model.deleteKey(sd, k), status, "deleting " + sd + "/" + k);
        break;
      }
      case kRead:
        checkValue(subdomain(), key(below(kKeysPerSubdomain)));
        break;
      case kListKeys: {
        std::string sd = subdomain();
        auto node = m_model.view().keys.find(sd);
        checkKeys(sd, node == m_model.view().keys.end() || !m_model.hasNode(sd) ? nullptr
                                                                                : &node->second);
        break;
      }
      case kListSubdomains:
        checkListed();
        break;
      case kSetRadava: {
        char serial[] = "serial", display[] = "display", version[] = "1.0", language[] = "en";
        // Only the operation number differs between records, and it is what checkRadava compares.
        KVCRadavaData data = {
            static_cast<int32_t>(m_op), serial, display, 1, version, 2, language, 0, 0, 0, 0, 0, 7};
        expectStatus(true, KVCacheSetRadavaData(m_session, own.c_str(), &data),
                     "setting the radava data");
        m_model.set(own, kRadavaKey, std::to_string(m_op));
        break;
      }
      case kGetRadava:
        checkRadava();
        break;
      case kDeleteRadava:
        // The two arguments may be evaluated in either order, which is fine because neither call
        // uses the other's result.
        expectStatus(m_model.deleteKey(own, kRadavaKey),
                     KVCacheDeleteRadavaData(m_session, own.c_str()), "deleting the radava data");
        break;
      case kSetInstaller: {
        asnInst_InstallerProductInfo info = {};
        // The field has 16 bits, so operation 70000 is stored as 4464. The model is therefore
        // given the field's value below, not m_op.
        info.ProductIdentifier = static_cast<uint16_t>(m_op);
        expectStatus(true, KVCacheSetASNRadavaData(m_session, own.c_str(), &info),
                     "setting the installer info");
        m_model.set(own, kInstallerKey, std::to_string(info.ProductIdentifier));
        break;
      }
      case kGetInstaller:
        checkInstaller();
        break;
      case kDeleteInstaller:
        expectStatus(m_model.deleteKey(own, kInstallerKey),
                     KVCacheDeleteASNRadavaData(m_session, own.c_str()),
                     "deleting the installer info");
        break;
      case kSetFeature: {
        // Starts at -100 for operation 0, reaches 0 at operation 100 and 99 at operation 199, so
        // negative, zero and positive values are all tried.
        int j = below(kFeatureIds), status = static_cast<int>(m_op) - 100;
        expectStatus(true,
                     KVCacheSetFeatureStatus(m_session, own.c_str(), feature(j).c_str(), status),
                     "setting feature " + feature(j));
        m_model.setFeature(feature(j), status);
        break;
      }
      case kGetFeature:
        checkFeature(below(kFeatureIds));
        break;
      case kDeleteFeatures:
        expectStatus(m_model.deleteFeatures(),
                     KVCacheDeleteAllFeaturesFromSubDomain(m_session, own.c_str()),
                     "deleting the features");
        break;
      case kDeleteOwn:
        // Fails when the own subdomain has no keys in this view. If it succeeds before the
        // subdomain was ever committed and nothing is set again, the next commit must return 0xA.
        expectStatus(m_model.deleteOwn(), KVCacheDeleteSubDomain(m_session, own.c_str()),
                     "deleting " + own);
        break;
      case kCommit:
        // The session stays open here, so later operations go on in the same session from the
        // state just committed.
        commit(KVCacheCommitSession(m_session));
        break;
      case kCloseWithoutCommit:
        expectStatus(true, KVCacheCloseSession(m_session, false), "closing");
        // Puts the view back to the last commit, so that the next session is not expected to see
        // the dropped changes.
        m_model.droppedSession();
        open();
        break;
      case kCloseWithCommit:
        commit(KVCacheCloseSession(m_session, true));
        open();
        break;
      // Never picked, as the weights yield 0 to 17; it is listed only to make the switch cover the
      // whole enum.
      case kOperationCount:
        break;
    }
  }

  const int m_id;
  const long m_operations;
  // Points into the shared memory block, which the worker does not own.
  ProcessState* m_state;
  kvcrel::StressModel m_model;
  std::mt19937 m_random;
  // Replaced by each open(), so every close must be followed by one before the next store call.
  KVCacheSessionRef m_session = nullptr;
  long m_op = 0;
};

class StressTest : public kvctest::TestStoreRoot {};

TEST_F(StressTest, ProcessesThatOwnTheirKeysFindExactlyWhatTheyCommitted) {
  // Capped at the length of StressRun::processes, which is indexed by process number below.
  const int processes =
      static_cast<int>(std::min(64L, kvcrel::envCount("KVCACHE_STRESS_PROCESSES", 4)));
  const long operations = kvcrel::envCount("KVCACHE_STRESS_OPERATIONS", 200);
  // Grows with the work: the default 4 processes of 200 operations give 120 + 800 / 50 = 136.
  const unsigned limit = static_cast<unsigned>(120 + operations * processes / 50);

  // With KVCACHE_STRESS_ANCHORS=1 every shared subdomain keeps a key that
  // nobody deletes, so that no session ever deletes the last key of a shared
  // subdomain as it sees it.  By default there are none: such a deletion
  // must take only that session's keys from the store, never keys that
  // other processes committed after the session read the file.
  const char* anchorSetting = std::getenv("KVCACHE_STRESS_ANCHORS");
  const bool anchors = anchorSetting != nullptr && std::string(anchorSetting) == "1";
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  ASSERT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, "stress-start", "k", "v"));  // the store folder
  for (const char* sd : kShared) {
    if (anchors) {
      ASSERT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, sd, "anchor", "kept"));
    }
  }
  // Committed before any worker is spawned, so all of them find the store and, if asked for, the
  // anchors in place.
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, true));

  kvcrel::SharedMemory memory(sizeof(StressRun));
  ASSERT_NE(nullptr, memory.data());
  // The cast runs no constructor, so the counters, and the finished count the workers wait on,
  // rely on the block starting out zeroed.
  StressRun* run = static_cast<StressRun*>(memory.data());
  auto started = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int p = 0; p < processes; ++p) {
    ProcessState* state = &run->processes[p];
    // The worker is built inside the callback, so its model, random numbers and session belong to
    // the spawned process; only run is shared.
    pids.push_back(kvcrel::spawn(
        [p, operations, anchors, state, run, processes] {
          Worker worker(p, operations, anchors, state);
          return worker.run(run, processes);
        },
        limit));
  }
  int failedProcesses = 0;
  // Every worker is reaped before the counters are read, so the sums below are final. A worker
  // that recorded a mismatch returns 1 and counts as failed.
  for (pid_t pid : pids)
    if (kvcrel::reap(pid) != 0) ++failedProcesses;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  uint64_t ops = 0, commits = 0, mismatches = 0;
  for (int p = 0; p < processes; ++p) {
    ops += run->processes[p].operations.load();
    commits += run->processes[p].commits.load();
    mismatches += run->processes[p].mismatches.load();
  }
  // Nobody's changes touched the keys of others.
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  for (const char* sd : kShared) {
    // Without anchors the shared subdomains hold nothing that the test itself could expect.
    if (!anchors) break;
    const char* value = nullptr;
    EXPECT_EQ(KVC_STATUS_OK, KVCacheGetValue(session, sd, "anchor", &value)) << sd;
    // EXPECT_EQ does not end the test, so after a failed read value may still be null.
    if (value != nullptr) {
      EXPECT_STREQ("kept", value) << sd;
    }
  }
  KVCacheCloseSession(session, false);
  EXPECT_TRUE(kvcrel::entriesEndingWith(storeFolder(), ".damaged").empty());
  for (const std::string& entry : kvctest::storeEntries(storeFolder()))
    EXPECT_EQ(std::string::npos, entry.find(".journal")) << "journal left with content: " << entry;

  std::printf("stress figures: %d processes, %" PRIu64 " operations, %" PRIu64 " commits, %" PRIu64
              " mismatches, %.1f s\n",
              processes, ops, commits, mismatches, seconds);
  // Finds workers that stopped early: by default the sum must be 4 * 200 = 800.
  EXPECT_EQ(static_cast<uint64_t>(processes) * static_cast<uint64_t>(operations), ops);
  EXPECT_EQ(0u, mismatches);
  // Needed beside the mismatch count, since a worker that crashed may have recorded none.
  EXPECT_EQ(0, failedProcesses);
}

}  // namespace
