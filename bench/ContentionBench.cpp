// Contention: P processes (fork) each commit their own distinct keys, one
// key per commit, to one subdomain, kCommitsPerProcess commits each.  The
// time is the wall-clock time from the first fork to the last exit.  After
// the children exit, every key is read back; a key that is missing or holds
// another value is a lost update.  Counters per case: commits_per_s,
// lost_updates (must be 0), failed_commits (commits that reported an error).
//
// Each round uses a new subdomain.  For KVCache it does not exist when the
// children start, so their first commits also race to create its file; the
// SQLite database and the floor's file exist beforehand (the floor has no
// way to create a shared file safely, and SQLite creates rows, not files).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "BenchFixture.h"
#include "BenchSizes.h"
#include "SqliteFixture.h"
#include "api/KVCacheSessionInterface.h"

namespace kvcbench {
namespace {

std::string contendedKey(int process, int commit) {
  return "p" + std::to_string(process) + "-c" + std::to_string(commit);
}
std::string contendedValue(int process, int commit) {
  return "value-of-" + contendedKey(process, commit);
}

// Runs child(i) in P forked processes; each exits with its number of failed
// commits (at most 255; 255 also when it could not start).  Returns the
// wall-clock seconds until the last exit and adds the children's failures to
// failures.
double runChildren(int processes, const std::function<int(int)>& child, long& failures) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int failed = child(i);
      ::_exit(failed > 255 ? 255 : failed);
    }
    if (pid < 0) {
      failures += kCommitsPerProcess;
      continue;
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
      failures += kCommitsPerProcess;
    else
      failures += WEXITSTATUS(status);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void reportRounds(benchmark::State& state, double seconds, long lost, long failures) {
  const double commits =
      static_cast<double>(state.iterations()) * state.range(0) * kCommitsPerProcess;
  state.counters["commits_per_s"] = seconds > 0 ? commits / seconds : 0;
  state.counters["lost_updates"] = static_cast<double>(lost);
  state.counters["failed_commits"] = static_cast<double>(failures);
}

int kvcacheChild(int process, const std::string& subdomain) {
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != 0) return 255;
  int failed = 0;
  for (int c = 0; c < kCommitsPerProcess; ++c) {
    if (KVCacheSetValue(session, subdomain.c_str(), contendedKey(process, c).c_str(),
                        contendedValue(process, c).c_str()) != 0 ||
        KVCacheCommitSession(session) != 0)
      ++failed;
  }
  KVCacheCloseSession(session, false);
  return failed;
}

void Contention_KVCache(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  useStoreFamily("contention");
  static int round = 0;
  double seconds = 0;
  long lost = 0, failures = 0;
  for (auto _ : state) {
    const std::string subdomain =
        "race-" + std::to_string(processes) + "-" + std::to_string(round++);
    const double elapsed = runChildren(
        processes, [&](int i) { return kvcacheChild(i, subdomain); }, failures);
    state.SetIterationTime(elapsed);
    seconds += elapsed;

    KVCacheSessionRef reader = nullptr;
    if (KVCacheCreateSession(1, &reader) != 0) {
      state.SkipWithError("no session to read back");
      break;
    }
    for (int p = 0; p < processes; ++p)
      for (int c = 0; c < kCommitsPerProcess; ++c) {
        const char* value = nullptr;
        if (KVCacheGetValue(reader, subdomain.c_str(), contendedKey(p, c).c_str(), &value) != 0 ||
            value == nullptr || contendedValue(p, c) != value)
          ++lost;
      }
    KVCacheCloseSession(reader, false);
  }
  reportRounds(state, seconds, lost, failures);
}

int sqliteChild(int process, const std::string& path, Journal journal,
                const std::string& subdomain) {
  SqliteDb db;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* commit = nullptr;
  if (!db.open(path, journal) || (begin = db.prepare("BEGIN IMMEDIATE")) == nullptr ||
      (upsert = db.prepare(kUpsertSql)) == nullptr || (commit = db.prepare("COMMIT")) == nullptr)
    return 255;
  int failed = 0;
  for (int c = 0; c < kCommitsPerProcess; ++c) {
    const std::string key = contendedKey(process, c);
    const std::string value = contendedValue(process, c);
    bindText(upsert, 1, subdomain);
    bindText(upsert, 2, key);
    bindText(upsert, 3, value);
    if (!db.run(begin)) {
      ++failed;
    } else if (!db.run(upsert) || !db.run(commit)) {
      ++failed;
      db.exec("ROLLBACK");
    }
  }
  return failed;
}

void contendSqlite(benchmark::State& state, Journal journal) {
  const int processes = static_cast<int>(state.range(0));
  const std::string path =
      sqlitePath(std::string("contention-") + (journal == Journal::Wal ? "wal" : "rollback"));
  static int round = 0;
  double seconds = 0;
  long lost = 0, failures = 0;
  for (auto _ : state) {
    const std::string subdomain =
        "race-" + std::to_string(processes) + "-" + std::to_string(round++);
    // The database and its table exist before the children start.
    std::string error = ensureSqliteSubdomain(path, journal, "seed", 1);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    const double elapsed = runChildren(
        processes, [&](int i) { return sqliteChild(i, path, journal, subdomain); }, failures);
    state.SetIterationTime(elapsed);
    seconds += elapsed;

    SqliteDb db;
    sqlite3_stmt* select = nullptr;
    if (!db.open(path, journal) || (select = db.prepare(kSelectValueSql)) == nullptr) {
      state.SkipWithError(db.error().c_str());
      break;
    }
    for (int p = 0; p < processes; ++p)
      for (int c = 0; c < kCommitsPerProcess; ++c) {
        const std::string key = contendedKey(p, c);
        bindText(select, 1, subdomain);
        bindText(select, 2, key);
        const bool found =
            sqlite3_step(select) == SQLITE_ROW &&
            contendedValue(p, c) == reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        sqlite3_reset(select);
        if (!found) ++lost;
      }
  }
  reportRounds(state, seconds, lost, failures);
}

void Contention_SQLiteRollback(benchmark::State& state) { contendSqlite(state, Journal::Rollback); }
void Contention_SQLiteWAL(benchmark::State& state) { contendSqlite(state, Journal::Wal); }

// The floor: a locked read-modify-write of one shared file per commit
// (flock LOCK_EX, read it whole, write it back with one more line, fsync,
// unlock).
int floorChild(int process, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return 255;
  int failed = 0;
  for (int c = 0; c < kCommitsPerProcess; ++c) {
    bool ok = ::flock(fd, LOCK_EX) == 0;
    struct stat info;
    std::string content;
    if (ok && (ok = ::fstat(fd, &info) == 0)) {
      content.resize(static_cast<std::size_t>(info.st_size));
      ok = ::pread(fd, &content[0], content.size(), 0) == static_cast<ssize_t>(content.size());
    }
    if (ok) {
      content += contendedValue(process, c) + "\n";
      ok =
          ::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()) &&
          ::fsync(fd) == 0;
    }
    ::flock(fd, LOCK_UN);
    if (!ok) ++failed;
  }
  ::close(fd);
  return failed;
}

void Contention_Floor(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  static int round = 0;
  double seconds = 0;
  long lost = 0, failures = 0;
  for (auto _ : state) {
    const std::string path =
        floorPath("race-" + std::to_string(processes) + "-" + std::to_string(round++));
    if (!writeFilledFile(path, 0)) {
      state.SkipWithError("the shared file could not be made");
      break;
    }
    const double elapsed = runChildren(
        processes, [&](int i) { return floorChild(i, path); }, failures);
    state.SetIterationTime(elapsed);
    seconds += elapsed;

    std::set<std::string> lines;
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
      std::string content(static_cast<std::size_t>(info.st_size), '\0');
      if (::pread(fd, &content[0], content.size(), 0) == static_cast<ssize_t>(content.size())) {
        std::size_t begin = 0;
        for (std::size_t end; (end = content.find('\n', begin)) != std::string::npos;
             begin = end + 1)
          lines.insert(content.substr(begin, end - begin));
      }
    }
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    for (int p = 0; p < processes; ++p)
      for (int c = 0; c < kCommitsPerProcess; ++c)
        if (lines.count(contendedValue(p, c)) == 0) ++lost;
  }
  reportRounds(state, seconds, lost, failures);
}

}  // namespace

#define KVCACHE_CONTENTION_CASE(name) \
  BENCHMARK(name)                     \
      ->Apply(processCounts)          \
      ->Iterations(kContentionRounds) \
      ->UseManualTime()               \
      ->Unit(benchmark::kMillisecond)

KVCACHE_CONTENTION_CASE(Contention_KVCache);
KVCACHE_CONTENTION_CASE(Contention_SQLiteRollback);
KVCACHE_CONTENTION_CASE(Contention_SQLiteWAL);
KVCACHE_CONTENTION_CASE(Contention_Floor);

}  // namespace kvcbench
