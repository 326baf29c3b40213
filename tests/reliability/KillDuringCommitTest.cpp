// Processes that commit in a loop are killed with SIGKILL at random moments.
// After every round of kills, with no process left running, the store must
// hold no file that reads back damaged, every subdomain file that was ever
// committed must still be there, and every key set by a commit that
// returned before the kill must hold that commit's value or a later one.
//
// One of the subdomains is larger than 64 KiB, so its writes span many
// pages, and its size changes from commit to commit, so that both longer
// and shorter texts replace the file's content.
//
// Run size: KVCACHE_KILLS (default 320) kills in all.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "reliability/ReliabilitySupport.h"
#include "store/KVCacheStore.h"
#include "testutil/TestStore.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kSubdomainCount = 4;
constexpr int kBig = 3;  // index of the large subdomain
const char* const kSubdomains[kSubdomainCount] = {"kill-small-0", "kill-small-1", "kill-small-2",
                                                  "kill-big"};
constexpr int kFillerKeys = 700;
constexpr size_t kFillerValueLength = 100;
constexpr size_t kMaxFillLength = 16000;
constexpr unsigned kWorkerAlarmSeconds = 30;

// What a worker tells the parent, in memory shared across fork.  A commit
// counts as returned once committed[] holds its stamp.
struct WorkerState {
  std::atomic<int> phase;  // 0 outside a commit, 1 committing, 2 committing the large subdomain
  std::atomic<uint64_t> committed[kSubdomainCount];  // stamp of the last commit that returned 0
  std::atomic<uint64_t> commits;
  std::atomic<uint64_t> commitFailures;
  std::atomic<uint64_t> readFailures;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared counters need lock-free atomics");

uint64_t stamp(uint32_t round, uint32_t sequence) {
  return (static_cast<uint64_t>(round) << 32) | sequence;
}

std::string stampText(uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%" PRIu64, value);
  return buffer;
}

std::string keyOf(int worker) { return "w" + std::to_string(worker); }

void sleepMicroseconds(long microseconds) {
  struct timespec pause = {microseconds / 1000000, (microseconds % 1000000) * 1000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// A worker: commits its own keys in a loop until it is killed.
int runWorker(int worker, uint32_t round, WorkerState* state) {
  KVCacheSetLoggingMethod(nullptr);
  std::mt19937 random(round * 7919u + static_cast<uint32_t>(worker));
  const std::string key = keyOf(worker);
  const std::string fillKey = key + "-fill";
  for (uint32_t sequence = 1;; ++sequence) {
    KVCacheSessionRef session = nullptr;
    if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return 2;
    unsigned mask = 1 + random() % ((1u << kSubdomainCount) - 1);
    if (random() % 4 == 0) {
      // A plain read first, as a client would: a file that reads back
      // damaged would be moved aside here.
      const char* value = nullptr;
      KVCacheStatus read =
          KVCacheGetValue(session, kSubdomains[random() % kSubdomainCount], key.c_str(), &value);
      if (read != KVC_STATUS_OK && read != KVC_STATUS_NOT_FOUND && read != KVC_STATUS_NO_STORE_FILE)
        state->readFailures.fetch_add(1);
    }
    const std::string value = stampText(stamp(round, sequence));
    for (int s = 0; s < kSubdomainCount; ++s)
      if (mask & (1u << s)) KVCacheSetValue(session, kSubdomains[s], key.c_str(), value.c_str());
    if (mask & (1u << kBig)) {
      std::string fill(1 + random() % kMaxFillLength, 'f');
      KVCacheSetValue(session, kSubdomains[kBig], fillKey.c_str(), fill.c_str());
    }
    state->phase.store((mask & (1u << kBig)) ? 2 : 1);
    KVCacheStatus status = KVCacheCloseSession(session, true);
    state->phase.store(0);
    if (status != KVC_STATUS_OK) {
      state->commitFailures.fetch_add(1);
      continue;
    }
    for (int s = 0; s < kSubdomainCount; ++s)
      if (mask & (1u << s)) state->committed[s].store(stamp(round, sequence));
    state->commits.fetch_add(1);
  }
}

struct Figures {
  long kills = 0;
  long killsInCommit = 0;
  long killsInLargeCommit = 0;
  uint64_t commits = 0;
  uint64_t commitFailures = 0;
  uint64_t readFailures = 0;
  long damagedReadings = 0;   // a file that does not read or parse
  long tornReadings = 0;      // a file that parses but whose signature fails
  long journalReadings = 0;   // a file read from the journal of an unfinished write
  long repairedReadings = 0;  // ... whose own content was torn
  long movedAside = 0;        // NAME.damaged files
  long missingFiles = 0;      // a committed subdomain without a file
  long lostKeys = 0;          // a returned commit's key missing or older
};

class KillDuringCommitTest : public kvctest::TestStoreRoot {};

TEST_F(KillDuringCommitTest, KilledCommitsLoseNothingThatWasCommitted) {
  const long killTarget = kvcrel::envCount("KVCACHE_KILLS", 320);
  const long rounds = (killTarget + kWorkers - 1) / kWorkers;
  ::alarm(static_cast<unsigned>(600 + rounds));

  // The large subdomain starts with enough keys to pass 64 KiB.  The
  // workers' keys of changing length come first, so that every change of
  // their length moves everything after them.
  {
    KVCacheSessionRef session = nullptr;
    ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
    for (int w = 0; w < kWorkers; ++w)
      ASSERT_EQ(KVC_STATUS_OK,
                KVCacheSetValue(session, kSubdomains[kBig], (keyOf(w) + "-fill").c_str(), "f"));
    for (int k = 0; k < kFillerKeys; ++k) {
      const std::string filler(kFillerValueLength, static_cast<char>('a' + k % 26));
      ASSERT_EQ(KVC_STATUS_OK,
                KVCacheSetValue(session, kSubdomains[kBig], ("filler-" + std::to_string(k)).c_str(),
                                filler.c_str()));
    }
    ASSERT_EQ(KVC_STATUS_OK, KVCacheCloseSession(session, true));
  }
  KVCacheSetLoggingMethod(nullptr);

  kvcrel::SharedMemory shared(sizeof(WorkerState) * kWorkers);
  ASSERT_NE(nullptr, shared.data());
  WorkerState* states = static_cast<WorkerState*>(shared.data());

  Figures figures;
  std::mt19937 random(12345);
  bool everCommitted[kSubdomainCount] = {false, false, false, true};
  std::set<std::tuple<int, int, uint64_t>> lost;
  size_t largestSize = 0;

  for (long round = 1; round <= rounds; ++round) {
    pid_t pids[kWorkers];
    for (int w = 0; w < kWorkers; ++w) {
      WorkerState* state = &states[w];
      uint32_t r = static_cast<uint32_t>(round);
      pids[w] =
          kvcrel::spawn([w, r, state] { return runWorker(w, r, state); }, kWorkerAlarmSeconds);
    }
    // Kill the workers one by one at random moments.
    int order[kWorkers] = {0, 1, 2, 3};
    std::shuffle(order, order + kWorkers, random);
    sleepMicroseconds(5000 + static_cast<long>(random() % 30000));
    for (int w : order) {
      sleepMicroseconds(static_cast<long>(random() % 8000));
      int phase = states[w].phase.load();
      kvcrel::killAndReap(pids[w]);
      ++figures.kills;
      if (phase != 0) ++figures.killsInCommit;
      if (phase == 2) ++figures.killsInLargeCommit;
      states[w].phase.store(0);
    }

    // Nothing runs now: inspect the store.
    for (const kvcrel::FileReading& reading : kvcrel::inspectStore(storeFolder())) {
      if (reading.fromJournal) ++figures.journalReadings;
      if (reading.fromJournal && reading.fileTorn) ++figures.repairedReadings;
      if (reading.readStatus == KVC_STATUS_NO_STORE_FILE) continue;  // an empty new file
      if (reading.readStatus != KVC_STATUS_OK || reading.parseStatus != KVC_STATUS_OK) {
        ++figures.damagedReadings;
        ADD_FAILURE() << "round " << round << ": " << reading.fileName << " reads back damaged ("
                      << reading.readStatus << ", " << reading.parseStatus << ")";
      } else if (reading.signatureFailed) {
        ++figures.tornReadings;
        ADD_FAILURE() << "round " << round << ": " << reading.fileName
                      << " reads back with a failed signature";
      }
    }
    figures.movedAside =
        static_cast<long>(kvcrel::entriesEndingWith(storeFolder(), ".damaged").size());
    KVCacheSessionRef session = nullptr;
    ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
    for (int s = 0; s < kSubdomainCount; ++s) {
      for (int w = 0; w < kWorkers; ++w)
        if (states[w].committed[s].load() != 0) everCommitted[s] = true;
      if (!everCommitted[s]) continue;
      std::string name;
      KVCacheStore naming;
      naming.getCacheDocFileName(kSubdomains[s], name);
      if (!kvctest::fileExists(storePath(name))) {
        ++figures.missingFiles;
        ADD_FAILURE() << "round " << round << ": the file of " << kSubdomains[s] << " is gone";
      } else if (s == kBig) {
        largestSize = std::max(largestSize, kvctest::readFile(storePath(name)).size());
      }
      if (s == kBig) {
        for (int k = 0; k < kFillerKeys; ++k) {
          const std::string key = "filler-" + std::to_string(k);
          const char* value = nullptr;
          KVCacheStatus status = KVCacheGetValue(session, kSubdomains[s], key.c_str(), &value);
          if ((status != KVC_STATUS_OK ||
               std::string(value) != std::string(kFillerValueLength, 'a' + k % 26)) &&
              lost.insert({-1, k, 0}).second) {
            ++figures.lostKeys;
            ADD_FAILURE() << "round " << round << ": " << kSubdomains[s] << "/" << key
                          << " is lost or changed (status " << status << ")";
          }
        }
      }
      for (int w = 0; w < kWorkers; ++w) {
        uint64_t expected = states[w].committed[s].load();
        if (expected == 0) continue;
        const char* value = nullptr;
        KVCacheStatus status = KVCacheGetValue(session, kSubdomains[s], keyOf(w).c_str(), &value);
        uint64_t found = status == KVC_STATUS_OK ? std::strtoull(value, nullptr, 10) : 0;
        if (found < expected && lost.insert({w, s, expected}).second) {
          ++figures.lostKeys;
          ADD_FAILURE() << "round " << round << ": " << kSubdomains[s] << "/" << keyOf(w)
                        << " holds " << found << " (status " << status << "), committed "
                        << expected;
        }
      }
    }
    KVCacheCloseSession(session, false);
  }
  for (int w = 0; w < kWorkers; ++w) {
    figures.commits += states[w].commits.load();
    figures.commitFailures += states[w].commitFailures.load();
    figures.readFailures += states[w].readFailures.load();
  }
  ::alarm(0);

  std::printf(
      "kill figures: kills %ld (in a commit %ld, in a commit of the %zu-byte subdomain %ld), "
      "commits returned %" PRIu64 ", commit failures %" PRIu64 ", read failures %" PRIu64
      ", damaged readings %ld, torn readings %ld, read from a journal %ld (torn file %ld), moved "
      "aside %ld, "
      "missing files %ld, lost keys %ld\n",
      figures.kills, figures.killsInCommit, largestSize, figures.killsInLargeCommit,
      figures.commits, figures.commitFailures, figures.readFailures, figures.damagedReadings,
      figures.tornReadings, figures.journalReadings, figures.repairedReadings, figures.movedAside,
      figures.missingFiles, figures.lostKeys);
  RecordProperty("kills", static_cast<int>(figures.kills));
  RecordProperty("lostKeys", static_cast<int>(figures.lostKeys));

  EXPECT_GE(figures.kills, killTarget);
  EXPECT_GT(largestSize, 64u * 1024u);
  EXPECT_GT(figures.killsInLargeCommit, 0);
  EXPECT_GT(figures.commits, 0u);
  EXPECT_EQ(0u, figures.commitFailures);
  EXPECT_EQ(0u, figures.readFailures);
  EXPECT_EQ(0, figures.movedAside);
  EXPECT_EQ(0, figures.lostKeys);
}

}  // namespace
