// Sessions used from many threads at once, one session per thread, sharing
// only the logging callback and the store files: every thread commits its
// own keys into the same subdomains, and none of the commits may be lost.
// Meant to run under ThreadSanitizer as well (-DKVCACHE_TSAN=ON), where it
// must give no report.
//
// Run size: KVCACHE_THREAD_COMMITS (default 40) commits per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "reliability/ReliabilitySupport.h"
#include "testutil/TestStore.h"

namespace {

constexpr int kThreads = 8;
const char* const kSubdomains[] = {"threads-0", "threads-1", "threads-2"};

std::atomic<long> g_logged{0};

// The shared logging callback: called on every thread.
void countMessage(KVCLogLevel, const char* message) {
  if (message != nullptr && message[0] != '\0') g_logged.fetch_add(1);
}

struct ThreadResult {
  int lastCommitted = 0;  // the last round whose commit returned 0
  int failures = 0;       // calls that did not return what they must
};

std::string keyOf(int thread) { return "t" + std::to_string(thread); }
std::string ownSubdomain(int thread) { return "threads-own-" + std::to_string(thread); }

// One thread: rounds of open, (list,) set, commit, close; every few rounds
// a fresh session reads its keys back.
void runThread(int thread, int rounds, ThreadResult* result) {
  const std::string key = keyOf(thread);
  for (int round = 1; round <= rounds; ++round) {
    KVCacheSessionRef session = nullptr;
    if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) {
      ++result->failures;
      continue;
    }
    // Half of the threads start each session by listing, the others by
    // reading, so that the first parse of the process can happen in either.
    if ((thread + round) % 2 == 0) {
      char** list = nullptr;
      KVCacheStatus listed = KVCacheGetAllSubDomains(session, &list);
      if (listed == KVC_STATUS_OK)
        KVCacheFreeKVStringList(session, &list);
      else if (listed != KVC_STATUS_STORE_MISSING)
        ++result->failures;
    } else {
      const char* value = nullptr;
      KVCacheStatus read = KVCacheGetValue(session, kSubdomains[round % 3], key.c_str(), &value);
      if (read == KVC_STATUS_OK && std::atoi(value) < result->lastCommitted) ++result->failures;
    }
    const std::string value = std::to_string(round);
    for (const char* sd : kSubdomains)
      if (KVCacheSetValue(session, sd, key.c_str(), value.c_str()) != KVC_STATUS_OK)
        ++result->failures;
    // Features live in one document shared by all; a subdomain's features
    // are one record, so each thread keeps them under its own subdomain.
    if (KVCacheSetFeatureStatus(session, ownSubdomain(thread).c_str(), "feature", round) !=
        KVC_STATUS_OK)
      ++result->failures;
    if (KVCacheCloseSession(session, true) == KVC_STATUS_OK)
      result->lastCommitted = round;
    else
      ++result->failures;
  }
}

class ThreadsTest : public kvctest::TestStoreRoot {};

TEST_F(ThreadsTest, SessionsOnManyThreadsLoseNoCommit) {
  const int rounds = static_cast<int>(kvcrel::envCount("KVCACHE_THREAD_COMMITS", 40));
  g_logged = 0;
  KVCacheSetLoggingMethod(countMessage);

  std::vector<ThreadResult> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(runThread, t, rounds, &results[t]);
  for (std::thread& t : threads) t.join();

  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVC_STATUS_OK, KVCacheCreateSession(1, &session));
  int lost = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, results[t].failures) << "thread " << t;
    EXPECT_EQ(rounds, results[t].lastCommitted) << "thread " << t;
    for (const char* sd : kSubdomains) {
      const char* value = nullptr;
      KVCacheStatus status = KVCacheGetValue(session, sd, keyOf(t).c_str(), &value);
      if (status != KVC_STATUS_OK || std::atoi(value) != results[t].lastCommitted) {
        ++lost;
        ADD_FAILURE() << sd << "/" << keyOf(t) << ": status " << status << ", value "
                      << (status == KVC_STATUS_OK ? value : "-") << ", last committed "
                      << results[t].lastCommitted;
      }
    }
    int32_t feature = 0;
    if (KVCacheGetFeatureStatus(session, ownSubdomain(t).c_str(), "feature", &feature) !=
            KVC_STATUS_OK ||
        feature != results[t].lastCommitted) {
      ++lost;
      ADD_FAILURE() << "feature " << keyOf(t) << " is " << feature << ", last committed "
                    << results[t].lastCommitted;
    }
  }
  KVCacheCloseSession(session, false);
  std::printf("threads figures: %d threads, %d commits each, %d lost updates, %ld log lines\n",
              kThreads, rounds, lost, g_logged.load());
  EXPECT_EQ(0, lost);
  EXPECT_GT(g_logged.load(), 0);  // the callback was shared by all of them
}

}  // namespace
