// SQLite cases on the same keys and values: a table kv(subdomain, key,
// value) with the primary key (subdomain, key), synchronous=FULL, the
// database in the same temporary root as the KVCache store.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchFixture.h"
#include "BenchSizes.h"
#include "SqliteFixture.h"

namespace kvcbench {
namespace {

// Times SQLite point reads, single-key commits, bulk inserts and subdomain listing through Google
// Benchmark. Read, commit and listing cases first have the fixture fill a database file, then loop
// over statements; the bulk case writes its own rows under fresh subdomain names and deletes them
// after each round. Texts are bound without copying, so the strings must stay alive and unchanged
// until the step has run. A failure marks the benchmark as skipped with an error and ends it
// early.
const char* journalName(Journal journal) { return journal == Journal::Wal ? "wal" : "rollback"; }

// The key count is part of the name, for example sub-1000 for 1000 keys, so fixtures of different
// sizes never share a subdomain.
std::string sizedSubdomain(std::size_t keys) { return "sub-" + std::to_string(keys); }

// An empty string means success. On true the error has already been reported to the benchmark, and
// the caller must return before its timed loop.
bool failed(benchmark::State& state, const std::string& error) {
  if (error.empty()) return false;
  state.SkipWithError(error.c_str());
  return true;
}

// Open the database, prepare, read one row, close.
void ColdRead_SQLite(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  // WarmRead_SQLite derives the same path and subdomain, so whichever of the two runs second finds
  // the rows already built.
  const std::string path = sqlitePath("reads-" + std::to_string(keys));
  const std::string subdomain = sizedSubdomain(keys);
  if (failed(state, ensureSqliteSubdomain(path, Journal::Rollback, subdomain, keys))) return;
  // The middle key is read: with 1000 keys this is index 500, and the expected value is built from
  // the same index.
  const std::string key = keyName(keys / 2);
  const std::string expected = valueText(keys / 2);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // Opening without the create flag makes a missing database an error here instead of an empty
    // file that fails later.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, so it has to be closed on this
      // path too; closing null does nothing.
      sqlite3_close(db);
      state.SkipWithError("sqlite3_open_v2 failed");
      break;
    }
    sqlite3_stmt* select = nullptr;
    bool right = false;
    if (sqlite3_prepare_v2(db, kSelectValueSql, -1, &select, nullptr) == SQLITE_OK) {
      bindText(select, 1, subdomain);
      bindText(select, 2, key);
      if (sqlite3_step(select) == SQLITE_ROW) {
        const unsigned char* value = sqlite3_column_text(select, 0);
        // The text belongs to the statement and is gone after the finalize below, so the
        // comparison has to happen here.
        right = value != nullptr && expected == reinterpret_cast<const char*>(value);
      }
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // unfinalized statements. Finalizing null after a failed prepare is harmless.
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (!right) {
      state.SkipWithError("the row was not read");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(fileSize(path));
}

// The same row read again through a prepared statement.
void WarmRead_SQLite(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  const std::string path = sqlitePath("reads-" + std::to_string(keys));
  const std::string subdomain = sizedSubdomain(keys);
  if (failed(state, ensureSqliteSubdomain(path, Journal::Rollback, subdomain, keys))) return;
  const std::string key = keyName(keys / 2);
  const std::string expected = valueText(keys / 2);
  SqliteDb db;
  if (!db.open(path, Journal::Rollback)) {
    state.SkipWithError(db.error().c_str());
    return;
  }
  // Prepared once outside the loop, so the timing leaves out opening the file and compiling the
  // SQL, both of which ColdRead_SQLite includes. The statement belongs to db and is not finalized
  // here.
  sqlite3_stmt* select = db.prepare(kSelectValueSql);
  if (select == nullptr) {
    state.SkipWithError(db.error().c_str());
    return;
  }
  for (auto _ : state) {
    bindText(select, 1, subdomain);
    bindText(select, 2, key);
    const bool gotRow = sqlite3_step(select) == SQLITE_ROW;
    const unsigned char* value = gotRow ? sqlite3_column_text(select, 0) : nullptr;
    const bool right =
        value != nullptr && std::memcmp(value, expected.data(), expected.size() + 1) == 0;
    // The reset ends the read and lets the next round bind again, since SQLite rejects binding to
    // a statement that is still mid-run. It also invalidates value, which is why the comparison
    // comes before it.
    sqlite3_reset(select);
    if (!right) {
      state.SkipWithError("the row was not read");
      break;
    }
  }
}

// One upsert in a transaction on an open connection.
void commitOneKey(benchmark::State& state, Journal journal) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  // The journal name keeps the two modes in separate files, such as commit-1000-wal and
  // commit-1000-rollback, so neither case switches the mode of the other's database.
  const std::string path =
      sqlitePath("commit-" + std::to_string(keys) + "-" + journalName(journal));
  const std::string subdomain = sizedSubdomain(keys);
  if (failed(state, ensureSqliteSubdomain(path, journal, subdomain, keys))) return;
  const std::string key = keyName(keys / 2);
  const std::string values[2] = {valueText(keys / 2, true), valueText(keys / 2, false)};
  SqliteDb db;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* commit = nullptr;
  // The chain stops at the first failure, so db.error() describes the step that failed.
  if (!db.open(path, journal) || (begin = db.prepare("BEGIN")) == nullptr ||
      (upsert = db.prepare(kUpsertSql)) == nullptr || (commit = db.prepare("COMMIT")) == nullptr) {
    state.SkipWithError(db.error().c_str());
    return;
  }
  std::size_t round = 0;
  for (auto _ : state) {
    bindText(upsert, 1, subdomain);
    bindText(upsert, 2, key);
    // Rounds 0, 1, 2 bind values[0], values[1], values[0], so successive commits alternate between
    // the two prepared texts. Both live outside the loop because the binding only points at them.
    bindText(upsert, 3, values[round++ % 2]);
    // If the upsert or commit fails, the transaction may still be open; closing the connection
    // when db is destroyed rolls it back.
    if (!db.run(begin) || !db.run(upsert) || !db.run(commit)) {
      state.SkipWithError(db.error().c_str());
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(fileSize(path));
}

void Commit_SQLiteRollback(benchmark::State& state) { commitOneKey(state, Journal::Rollback); }
void Commit_SQLiteWAL(benchmark::State& state) { commitOneKey(state, Journal::Wal); }

// N new rows of a new subdomain in one transaction.
void bulkInsert(benchmark::State& state, Journal journal) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  const std::string path = sqlitePath(std::string("bulk-") + journalName(journal));
  // The texts are built before the loop, which keeps their formatting out of the timing and keeps
  // them alive while they are bound.
  std::vector<std::string> names, values;
  for (std::size_t i = 0; i < keys; ++i) {
    names.push_back(keyName(i));
    values.push_back(valueText(i));
  }
  SqliteDb db;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* drop = nullptr;
  if (!db.open(path, journal) || (begin = db.prepare("BEGIN")) == nullptr ||
      (upsert = db.prepare(kUpsertSql)) == nullptr || (commit = db.prepare("COMMIT")) == nullptr ||
      (count = db.prepare("SELECT count(*) FROM kv WHERE subdomain = ?1")) == nullptr ||
      (drop = db.prepare("DELETE FROM kv WHERE subdomain = ?1")) == nullptr) {
    state.SkipWithError(db.error().c_str());
    return;
  }
  // Static because the library may call this function several times with different iteration
  // counts. The counter runs on across those calls, sizes and both journal modes, so a name such
  // as bulk-1000-7 is not used twice in a process.
  static std::size_t round = 0;
  for (auto _ : state) {
    const std::string subdomain = "bulk-" + std::to_string(keys) + "-" + std::to_string(round++);
    bool ok = db.run(begin);
    // The first failed row ends the loop, and the commit below is then skipped.
    for (std::size_t i = 0; i < keys && ok; ++i) {
      bindText(upsert, 1, subdomain);
      bindText(upsert, 2, names[i]);
      bindText(upsert, 3, values[i]);
      ok = db.run(upsert);
    }
    ok = ok && db.run(commit);
    if (!ok) {
      state.SkipWithError(db.error().c_str());
      break;
    }
    // Counting and deleting are checks and cleanup, so they stay outside the measured time. The
    // delete also keeps rows of earlier rounds from piling up in the table.
    state.PauseTiming();
    bindText(count, 1, subdomain);
    const bool counted = sqlite3_step(count) == SQLITE_ROW &&
                         sqlite3_column_int64(count, 0) == static_cast<sqlite3_int64>(keys);
    // Ends the count's read before the delete runs and makes the statement ready for binding in
    // the next round.
    sqlite3_reset(count);
    bindText(drop, 1, subdomain);
    const bool dropped = db.run(drop);
    state.ResumeTiming();
    if (!counted || !dropped) {
      state.SkipWithError("the bulk rows were not all stored");
      break;
    }
  }
}

void Bulk_SQLiteRollback(benchmark::State& state) { bulkInsert(state, Journal::Rollback); }
void Bulk_SQLiteWAL(benchmark::State& state) { bulkInsert(state, Journal::Wal); }

// List the distinct subdomains of S subdomains (of a few keys each).
void Enumerate_SQLite(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::string path = sqlitePath("list-" + std::to_string(count));
  if (failed(state, ensureSqliteSubdomainSet(path, Journal::Rollback, "listed", count,
                                             kKeysPerListedSubdomain)))
    return;
  SqliteDb db;
  sqlite3_stmt* list = nullptr;
  if (!db.open(path, Journal::Rollback) || (list = db.prepare(kListSubdomainsSql)) == nullptr) {
    state.SkipWithError(db.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<std::string> names;
    // Each name is copied into the vector before the next step, which invalidates the column text.
    // An error ends this loop just as the end of the rows does; a list cut short then fails the
    // size check below.
    while (sqlite3_step(list) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_reset(list);
    // The query sorts by name, so this relies on member 0 having the smallest name of the set.
    if (names.size() != count || names.front() != setMemberName("listed", 0)) {
      state.SkipWithError("the subdomain list is wrong");
      break;
    }
  }
}

}  // namespace

// Real time is used because a commit spends much of its time waiting for the disk, which CPU time
// would not show.
BENCHMARK(ColdRead_SQLite)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WarmRead_SQLite)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Commit_SQLiteRollback)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Commit_SQLiteWAL)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Bulk_SQLiteRollback)->Apply(bulkSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Bulk_SQLiteWAL)->Apply(bulkSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Enumerate_SQLite)->Apply(enumerationSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace kvcbench
