// kvcache_watch_bench: how soon a watcher reports a commit of another
// process, and what the watcher costs while nothing changes.
//
//   kvcache_watch_bench [COMMITS] [IDLE_SECONDS]
//
// Latency: a forked writer commits one key of subdomain "app" (KEYS keys)
// and sends the monotonic times at which the commit call began and
// returned; the watcher (events, then polling) waits, reads the changes and
// takes the time.  The writer commits again only after the watcher has
// reported, after a random pause (up to 2 ms, or one polling interval when
// polling, so that commits fall anywhere within the scan interval), so
// every commit is measured alone.  Reported, in microseconds: median, p90,
// p99 and the largest of (report - return), negative when the report came
// before the commit call returned (the file is unlocked, and readable,
// before the session is torn down), and of (report - start of the call).
//
// Idle: the watcher waits IDLE_SECONDS with nothing changing; reported is
// the CPU time (user + system) the process used meanwhile.
//
// The store lives under $KVCACHE_BENCH_DIR (default $TMPDIR, else /tmp).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KVCacheWatch.h"
#include "api/KVCacheSessionInterface.h"

namespace {

constexpr int kKeys = 100;  // keys of the subdomain a commit rewrites

int64_t nowNs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

double cpuSeconds() {
  struct rusage use;
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec +
         (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

bool commit(const std::string& key, const std::string& value) {
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != 0) return false;
  bool ok = KVCacheSetValue(session, "app", key.c_str(), value.c_str()) == 0;
  return KVCacheCloseSession(session, ok) == 0 && ok;
}

bool readAll(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = read(fd, p, size);
    if (got <= 0) return false;
    p += got;
    size -= size_t(got);
  }
  return true;
}

// The writer: pause, commit, send the times, wait for the go-ahead.
int writer(int commits, int pauseUs, int timesOut, int acksIn) {
  srand(unsigned(getpid()));
  for (int i = 0; i < commits; ++i) {
    usleep(useconds_t(rand() % (pauseUs + 1)));
    int64_t times[2] = {nowNs(), 0};
    if (!commit("k" + std::to_string(i % kKeys), "v" + std::to_string(i))) return 1;
    times[1] = nowNs();
    if (write(timesOut, times, sizeof times) != sizeof times) return 2;
    char ack;
    if (!readAll(acksIn, &ack, 1)) return 3;
  }
  return 0;
}

double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0;
  size_t index = size_t(p * double(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

bool measureLatency(bool polling, int commits) {
  KVCacheWatcherRef watcher = nullptr;
  const char* only[] = {"app", nullptr};
  if (KVCacheWatcherCreate(only, polling ? KVC_WATCH_OPTION_POLL : 0u, &watcher) != 0) return false;
  int times[2], acks[2];
  if (pipe(times) != 0 || pipe(acks) != 0) return false;
  const int pauseUs = polling ? KVC_WATCH_POLL_INTERVAL_MS * 1000 : 2000;
  pid_t child = fork();
  if (child == 0) _exit(writer(commits, pauseUs, times[1], acks[0]));
  std::vector<double> fromReturn, fromStart;
  for (int i = 0; i < commits; ++i) {
    int ready = 0;
    size_t count = 0;
    while (count == 0) {
      if (KVCacheWatcherWait(watcher, 10000, &ready) != 0 || !ready) return false;
      KVCWatchChange* changes = nullptr;
      if (KVCacheWatcherReadChanges(watcher, &changes, &count) != 0) return false;
      KVCacheWatcherFreeChanges(changes, count);
    }
    int64_t reported = nowNs();
    int64_t commitTimes[2] = {0, 0};
    if (!readAll(times[0], commitTimes, sizeof commitTimes)) return false;
    fromStart.push_back((reported - commitTimes[0]) / 1000.0);
    fromReturn.push_back((reported - commitTimes[1]) / 1000.0);
    if (write(acks[1], "x", 1) != 1) return false;
  }
  int status = 0;
  waitpid(child, &status, 0);
  KVCacheWatcherClose(watcher);
  for (std::vector<double>* figures : {&fromReturn, &fromStart}) {
    std::sort(figures->begin(), figures->end());
    std::printf("%-8s %-12s %8d %10.0f %10.0f %10.0f %10.0f\n", polling ? "polling" : "events",
                figures == &fromReturn ? "from return" : "from start", commits,
                percentile(*figures, 0.5), percentile(*figures, 0.9), percentile(*figures, 0.99),
                figures->back());
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool measureIdle(bool polling, double seconds) {
  KVCacheWatcherRef watcher = nullptr;
  if (KVCacheWatcherCreate(nullptr, polling ? KVC_WATCH_OPTION_POLL : 0u, &watcher) != 0)
    return false;
  const double before = cpuSeconds();
  const int64_t start = nowNs();
  int ready = 0;
  while (nowNs() - start < int64_t(seconds * 1e9)) {
    if (KVCacheWatcherWait(watcher, 1000, &ready) != 0 || ready) return false;
  }
  const double used = cpuSeconds() - before;
  std::printf("%-8s %10.1f %14.3f %12.4f\n", polling ? "polling" : "events", seconds, used * 1000,
              used / seconds * 100);
  KVCacheWatcherClose(watcher);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int commits = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
  const double idle = argc > 2 ? std::max(1.0, atof(argv[2])) : 10.0;
  const char* base = getenv("KVCACHE_BENCH_DIR");
  if (base == nullptr || *base == '\0') base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvcache-watch-XXXXXX";
  std::vector<char> root(pattern.begin(), pattern.end());
  root.push_back('\0');
  if (mkdtemp(root.data()) == nullptr) return 3;
  if (KVCacheSetStoreRoot(root.data()) != 0) return 3;
  for (int k = 0; k < kKeys; ++k) commit("k" + std::to_string(k), "initial");

  std::printf("Latency of the watcher's report after a commit, microseconds\n");
  std::printf("%-8s %-12s %8s %10s %10s %10s %10s\n", "method", "measured", "commits", "median",
              "p90", "p99", "max");
  bool ok = measureLatency(false, commits) && measureLatency(true, std::max(10, commits / 10));
  std::printf("\nCPU time of the watcher while nothing changes\n");
  std::printf("%-8s %10s %14s %12s\n", "method", "seconds", "cpu ms", "cpu %");
  ok = ok && measureIdle(false, idle) && measureIdle(true, idle);
  std::string cleanup = std::string("rm -rf '") + root.data() + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.data());
  return ok ? 0 : 1;
}
