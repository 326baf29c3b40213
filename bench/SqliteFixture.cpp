/*
 * Wraps a SQLite connection with its prepared statements and fills kv tables for the benchmarks.
 * An SqliteDb must be opened before anything else; statements from prepare then get their
 * parameters from bindText and are executed by run. The two ensure functions consult a
 * process-wide set of finished builds and call buildRows on a miss. Only a successful build is
 * recorded, so a failed one is tried again on the next call.
 */
#include "SqliteFixture.h"

#include <set>

#include "BenchFixture.h"

namespace kvcbench {

const char* const kSelectValueSql = "SELECT value FROM kv WHERE subdomain = ?1 AND key = ?2";
// An existing row with the same subdomain and key gets the new value instead of raising an error,
// so filling a table that already holds the rows also works.
const char* const kUpsertSql =
    "INSERT INTO kv(subdomain, key, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(subdomain, key) DO UPDATE SET value = excluded.value";
const char* const kListSubdomainsSql = "SELECT DISTINCT subdomain FROM kv ORDER BY subdomain";

SqliteDb::~SqliteDb() {
  // Statements must be finalized before the close, which would otherwise fail and leave the
  // connection open.
  for (sqlite3_stmt* statement : m_statements) sqlite3_finalize(statement);
  if (m_db != nullptr) sqlite3_close(m_db);
}

bool SqliteDb::fail(const char* what) {
  m_error = std::string(what) + ": " + (m_db != nullptr ? sqlite3_errmsg(m_db) : "no connection");
  return false;
}

bool SqliteDb::open(const std::string& path, Journal journal) {
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return fail("open");
  sqlite3_busy_timeout(m_db, 60000);
  if (!exec(journal == Journal::Wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE"))
    return false;
  // The synchronous setting belongs to the connection and is not stored in the file, so every open
  // has to repeat it.
  return exec(
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS kv(subdomain TEXT NOT NULL, key TEXT NOT NULL, "
      "value TEXT NOT NULL, PRIMARY KEY(subdomain, key))");
}

bool SqliteDb::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  m_error = std::string(sql) + ": " + (message != nullptr ? message : "failed");
  // SQLite allocated the message, so it is released with sqlite3_free, after its text has been
  // copied.
  sqlite3_free(message);
  return false;
}

sqlite3_stmt* SqliteDb::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    fail(sql);
    return nullptr;
  }
  m_statements.push_back(statement);
  return statement;
}

bool SqliteDb::run(sqlite3_stmt* statement) {
  int result = sqlite3_step(statement);
  // Resetting before the result is checked leaves the statement ready for new bindings even after
  // a failure. The reset repeats the step's error, so fail still finds its message.
  sqlite3_reset(statement);
  if (result == SQLITE_DONE) return true;
  return fail("step");
}

void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

namespace {

std::string buildRows(const std::string& path, Journal journal,
                      const std::vector<std::string>& subdomains, std::size_t keys) {
  SqliteDb db;
  if (!db.open(path, journal)) return db.error();
  sqlite3_stmt* upsert = db.prepare(kUpsertSql);
  // One transaction covers all rows, so the disk is synced per build and not per row. An early
  // return closes the connection, which rolls back the unfinished transaction.
  if (upsert == nullptr || !db.exec("BEGIN")) return db.error();
  for (const std::string& subdomain : subdomains) {
    for (std::size_t i = 0; i < keys; ++i) {
      std::string key = keyName(i);
      std::string value = valueText(i);
      bindText(upsert, 1, subdomain);
      bindText(upsert, 2, key);
      bindText(upsert, 3, value);
      if (!db.run(upsert)) return db.error();
    }
  }
  if (!db.exec("COMMIT")) return db.error();
  return std::string();
}

std::set<std::string>& builtRows() {
  static std::set<std::string> built;
  return built;
}

}  // namespace

std::string ensureSqliteSubdomain(const std::string& path, Journal journal,
                                  const std::string& subdomain, std::size_t keys) {
  // The key count is not part of the id, so a second call with the same path and subdomain but
  // another count builds nothing. Callers therefore need the size in one of the names.
  std::string id = path + "\n" + subdomain;
  if (builtRows().count(id) != 0) return std::string();
  std::string error = buildRows(path, journal, {subdomain}, keys);
  if (error.empty()) builtRows().insert(id);
  return error;
}

std::string ensureSqliteSubdomainSet(const std::string& path, Journal journal,
                                     const std::string& prefix, std::size_t count,
                                     std::size_t keys) {
  // The star separates a set from a single subdomain of the same name in the same file. As above,
  // count and keys are not part of the id.
  std::string id = path + "\n*" + prefix;
  if (builtRows().count(id) != 0) return std::string();
  std::vector<std::string> subdomains;
  for (std::size_t i = 0; i < count; ++i) subdomains.push_back(setMemberName(prefix, i));
  std::string error = buildRows(path, journal, subdomains, keys);
  if (error.empty()) builtRows().insert(id);
  return error;
}

}  // namespace kvcbench
