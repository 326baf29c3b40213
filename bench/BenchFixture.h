// Shared set-up for the benchmarks: one temporary root per process, data
// sets of N keys built once and reused, and the helpers every case needs.
//
// Layout under the root (all on one file system):
//   <root>/<family>/Orlyn/KVCache/   a KVCache store folder per case family
//   <root>/sqlite/<name>.db          SQLite databases
//   <root>/floor/<name>              plain files for the file-system floor
// Each family has its own store folder so that a listing of the store sees
// exactly the subdomains that family created.  The root is removed when the
// process exits normally; forked children leave with _exit and keep it.
//
// Not thread-safe: the benchmark runs its cases one after another.
#ifndef KVCACHE_BENCH_BENCHFIXTURE_H
#define KVCACHE_BENCH_BENCHFIXTURE_H

#include <cstddef>
#include <string>

#include "KVCacheStatus.h"

namespace kvcbench {

// The temporary root; created on first use under $KVCACHE_BENCH_DIR, else
// $TMPDIR, else /tmp.
const std::string& benchRoot();

// Points the process's machine-wide folder at <root>/<family> (creating it)
// and returns the store folder <root>/<family>/Orlyn/KVCache.  Call before
// creating the sessions of a case; sessions of different families must not
// be open at the same time.
std::string useStoreFamily(const std::string& family);

// The store file of a subdomain in the store folder now in use.
std::string storeFilePath(const std::string& subdomain);

// Same key and value texts on every side of a comparison.  Values of one
// index have the same length for both variants, so rewriting a key keeps the
// file size.
std::string keyName(std::size_t index);
std::string valueText(std::size_t index, bool variant = false);

// Makes sure the store folder in use holds subdomain with keys 0..n-1 (one
// session, one commit); builds it only once per process.  0 or the failing
// status.
KVCacheStatus ensureKVCacheSubdomain(const std::string& subdomain, std::size_t keys);

// The i-th subdomain of a set: prefix + "-" + five digits.
std::string setMemberName(const std::string& prefix, std::size_t index);
// Makes sure the store folder in use holds count subdomains
// setMemberName(prefix, 0..count-1) of keys 0..keys-1 each (one session, one
// commit); builds them only once per process.
KVCacheStatus ensureKVCacheSubdomainSet(const std::string& prefix, std::size_t count,
                                        std::size_t keys);

// <root>/sqlite/<name>.db and <root>/floor/<name>; folders are created.
std::string sqlitePath(const std::string& name);
std::string floorPath(const std::string& name);

// Size of a file in bytes, or -1.
long long fileSize(const std::string& path);
// Copies a whole file (for floor cases that read the same bytes); false on
// any failure.
bool copyFile(const std::string& from, const std::string& to);
// Writes size bytes of filler into path (created or truncated) and fsyncs.
bool writeFilledFile(const std::string& path, std::size_t size);

// "0x301" and the like, for error messages.
std::string statusText(KVCacheStatus status);

}  // namespace kvcbench

#endif  // KVCACHE_BENCH_BENCHFIXTURE_H
