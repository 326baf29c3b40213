// SQLite side of the comparison: a table kv(subdomain, key, value) with the
// primary key (subdomain, key), holding the same keys and values as the
// KVCache store, with synchronous=FULL on every connection (the same
// durability as KVCache, which fsyncs every file it writes).
//
// SqliteDb owns one connection and the statements prepared through it; it
// finalises them and closes the connection when destroyed.  Not copyable.
#ifndef KVCACHE_BENCH_SQLITEFIXTURE_H
#define KVCACHE_BENCH_SQLITEFIXTURE_H

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kvcbench {

enum class Journal { Rollback, Wal };

class SqliteDb {
 public:
  SqliteDb() = default;
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Opens (creating) path, waits up to a minute on a busy database, sets
  // synchronous=FULL and the journal mode, and creates the table.  False
  // with error() set on failure.
  bool open(const std::string& path, Journal journal);
  // Runs statements without results; false with error() set on failure.
  bool exec(const char* sql);
  // A statement owned by this object; null with error() set on failure.
  sqlite3_stmt* prepare(const char* sql);
  // Steps a statement that returns no row and resets it; false unless the
  // step gave SQLITE_DONE.
  bool run(sqlite3_stmt* statement);

  sqlite3* handle() const { return m_db; }
  const std::string& error() const { return m_error; }

 private:
  bool fail(const char* what);

  sqlite3* m_db = nullptr;
  std::vector<sqlite3_stmt*> m_statements;
  std::string m_error;
};

// The statement texts every case uses.
extern const char* const kSelectValueSql;
extern const char* const kUpsertSql;
extern const char* const kListSubdomainsSql;

// Binds text to a parameter, without copying (the text must outlive the
// step).
void bindText(sqlite3_stmt* statement, int index, const std::string& text);

// Makes sure the database at path (in the journal mode) holds subdomain with
// keys 0..n-1; builds it only once per process.  Empty on success, else the
// error text.
std::string ensureSqliteSubdomain(const std::string& path, Journal journal,
                                  const std::string& subdomain, std::size_t keys);

// The same for count subdomains setMemberName(prefix, 0..count-1) of keys
// 0..keys-1 each.
std::string ensureSqliteSubdomainSet(const std::string& path, Journal journal,
                                     const std::string& prefix, std::size_t count,
                                     std::size_t keys);

}  // namespace kvcbench

#endif  // KVCACHE_BENCH_SQLITEFIXTURE_H
