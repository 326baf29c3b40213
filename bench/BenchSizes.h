// The sizes every case family runs at, shared by the KVCache, SQLite and
// floor cases so that their figures line up row by row.
#ifndef KVCACHE_BENCH_BENCHSIZES_H
#define KVCACHE_BENCH_BENCHSIZES_H

#include <benchmark/benchmark.h>

namespace kvcbench {

// Keys in the subdomain read or committed: 10, 100, 1,000, 10,000.
inline void readSizes(benchmark::internal::Benchmark* b) {
  for (int n : {10, 100, 1000, 10000}) b->Arg(n);
}
// New keys set by one bulk session: 1,000 and 10,000.
inline void bulkSizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000}) b->Arg(n);
}
// Subdomains listed: 10, 100, 1,000.
inline void enumerationSizes(benchmark::internal::Benchmark* b) {
  for (int n : {10, 100, 1000}) b->Arg(n);
}
// Processes committing at once: 1, 2, 4, 8.
inline void processCounts(benchmark::internal::Benchmark* b) {
  for (int n : {1, 2, 4, 8}) b->Arg(n);
}

// Keys in each listed subdomain.
constexpr int kKeysPerListedSubdomain = 10;
// Commits each contending process makes, one new key each.
constexpr int kCommitsPerProcess = 25;
// Rounds of every contention case.
constexpr int kContentionRounds = 3;

}  // namespace kvcbench

#endif  // KVCACHE_BENCH_BENCHSIZES_H
