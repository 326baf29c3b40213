// Sessions used from many threads at once: one session per thread, sharing
// only the logging callback and the store files, where every thread commits
// its own keys into the same subdomains and none of the commits may be lost;
// and one session shared by all the threads, through the C and the C++
// interface.
// Meant to run under ThreadSanitizer as well (-DKVCACHE_TSAN=ON), where it
// must give no report.
//
// Run size: KVCACHE_THREAD_COMMITS (default 40) commits per thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KVCache.hpp"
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

// One session shared by many threads: every call of every thread returns
// what it must, and the commits of all of them arrive.  Without the
// session's mutex the threads race in its caches and the process crashes
// (ThreadSanitizer reports the race at once).
TEST_F(ThreadsTest, OneSessionSharedByThreadsServesEveryCall) {
  KVCacheSetLoggingMethod(nullptr);  // the fixture's capture is for one thread
  const int rounds = static_cast<int>(kvcrel::envCount("KVCACHE_THREAD_COMMITS", 40)) * 4;
  {
    KVCacheSessionRef seed = nullptr;
    ASSERT_EQ(KVCacheCreateSession(1, &seed), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheSetValue(seed, "shared", "base", "b"), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheCloseSession(seed, true), KVC_STATUS_OK);
  }
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVCacheCreateSession(1, &session), KVC_STATUS_OK);
  std::vector<int> failures(kThreads, 0);
  std::atomic<int> ready{0};
  auto work = [&](int thread) {
    const std::string key = keyOf(thread);
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();
    for (int round = 0; round < rounds; ++round) {
      const std::string value = std::to_string(round);
      if (KVCacheSetValue(session, "shared", key.c_str(), value.c_str()) != KVC_STATUS_OK)
        ++failures[thread];
      // Copies: another thread's commit ends every borrowed value.
      char* copy = nullptr;
      if (KVCacheCopyValue(session, "shared", key.c_str(), &copy) != KVC_STATUS_OK || value != copy)
        ++failures[thread];
      std::free(copy);
      copy = nullptr;
      if (KVCacheCopyValue(session, "shared", "base", &copy) != KVC_STATUS_OK ||
          std::string("b") != copy)
        ++failures[thread];
      std::free(copy);
      char** list = nullptr;
      if (KVCacheGetAllKeysFromSubDomain(session, "shared", &list) != KVC_STATUS_OK) {
        ++failures[thread];
      } else {
        bool found = false;
        for (char** entry = list; *entry != nullptr; ++entry) found = found || key == *entry;
        if (!found) ++failures[thread];
        KVCacheFreeKVStringList(session, &list);
      }
      if (KVCacheGetAllSubDomains(session, &list) == KVC_STATUS_OK)
        KVCacheFreeKVStringList(session, &list);
      else
        ++failures[thread];
      if (round % 16 == 0 && KVCacheCommitSession(session) != KVC_STATUS_OK) ++failures[thread];
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(KVCacheCloseSession(session, true), KVC_STATUS_OK);

  ASSERT_EQ(KVCacheCreateSession(1, &session), KVC_STATUS_OK);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    const char* value = nullptr;
    ASSERT_EQ(KVCacheGetValue(session, "shared", keyOf(t).c_str(), &value), KVC_STATUS_OK);
    EXPECT_EQ(std::string(value), std::to_string(rounds - 1)) << "thread " << t;
  }
  KVCacheCloseSession(session, false);
}

// The const methods of the C++ layer are safe for concurrent readers of one
// Session, also while another thread changes and commits it.
TEST_F(ThreadsTest, ConstReadersOfOneCppSessionRunWhileItsOwnerCommits) {
  KVCacheSetLoggingMethod(nullptr);
  const int rounds = static_cast<int>(kvcrel::envCount("KVCACHE_THREAD_COMMITS", 40)) * 4;
  kvcache::Session session;
  session.set("cpp", "fixed", "f");
  session.commit();
  const kvcache::Session& reader = session;
  std::atomic<bool> writing{true};
  std::vector<int> failures(kThreads, 0);
  auto read = [&](int thread) {
    try {
      while (writing.load()) {
        if (reader.get("cpp", "fixed") != std::optional<std::string>("f")) ++failures[thread];
        const std::vector<std::string> keys = reader.keys("cpp");
        if (std::find(keys.begin(), keys.end(), "fixed") == keys.end()) ++failures[thread];
        if (reader.subdomains().empty()) ++failures[thread];
        std::optional<std::string> counter = reader.get("cpp", "counter");
        if (counter && std::atoi(counter->c_str()) >= rounds) ++failures[thread];
      }
    } catch (const kvcache::Error& error) {
      ADD_FAILURE() << "thread " << thread << ": " << error.what();
    }
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads - 1; ++t) readers.emplace_back(read, t);
  for (int round = 0; round < rounds; ++round) {
    session.set("cpp", "counter", std::to_string(round));
    if (round % 8 == 0) session.commit();
  }
  writing = false;
  for (std::thread& t : readers) t.join();
  for (int t = 0; t < kThreads - 1; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(reader.get("cpp", "counter"), std::optional<std::string>(std::to_string(rounds - 1)));
}

KVCacheSessionRef g_loggingSession = nullptr;
std::atomic<KVCacheStatus> g_callbackStatus{0};

// A callback that reads through the session whose call is logging.
void callBackIntoTheSession(KVCLogLevel, const char*) {
  const char* value = nullptr;
  g_callbackStatus = KVCacheGetValue(g_loggingSession, "app", "k", &value);
}

TEST_F(ThreadsTest, ALoggingCallbackThatUsesTheLoggingSessionIsRefusedNotDeadlocked) {
  ASSERT_EQ(KVCacheCreateSession(1, &g_loggingSession), KVC_STATUS_OK);
  KVCacheSetLoggingMethod(callBackIntoTheSession);
  g_callbackStatus = 0;
  const char* value = nullptr;
  // An empty key is refused with a logged warning, inside the session's call.
  EXPECT_EQ(KVCacheGetValue(g_loggingSession, "app", "", &value), KVC_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(g_callbackStatus.load(), KVC_STATUS_SESSION_BUSY);
  KVCacheSetLoggingMethod(nullptr);
  // Outside a call the session serves this thread again.
  EXPECT_EQ(KVCacheGetValue(g_loggingSession, "app", "k", &value), KVC_STATUS_NO_STORE_FILE);
  EXPECT_EQ(KVCacheCloseSession(g_loggingSession, false), KVC_STATUS_OK);
  g_loggingSession = nullptr;
}

}  // namespace
