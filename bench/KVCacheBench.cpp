// KVCache cases: cold and warm reads, one-key commits, bulk commits and
// subdomain listing, through the session functions a client calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BenchFixture.h"
#include "BenchSizes.h"
#include "api/KVCacheSessionInterface.h"

namespace kvcbench {
namespace {

// The key count is in the name, so each size has its own subdomain, such as sub-1000, and the
// once-only build cannot hand back data of another size.
std::string sizedSubdomain(std::size_t keys) { return "sub-" + std::to_string(keys); }

// Marks the benchmark as failed and returns true on a non-zero status. SkipWithError does not
// leave the function, so the caller must break or return itself.
bool failed(benchmark::State& state, const char* what, KVCacheStatus status) {
  if (status == 0) return false;
  state.SkipWithError((std::string(what) + " returned " + statusText(status)).c_str());
  return true;
}

// Create a session, read one value of a subdomain of N keys, close.
void ColdRead_KVCache(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  useStoreFamily("reads");
  const std::string subdomain = sizedSubdomain(keys);
  if (failed(state, "building the store", ensureKVCacheSubdomain(subdomain, keys))) return;
  // The key in the middle is read: with 10 keys that is key000005, whose value is
  // value-000005-first-setting-, as the build stored it.
  const std::string key = keyName(keys / 2);
  const std::string expected = valueText(keys / 2);
  for (auto _ : state) {
    KVCacheSessionRef session = nullptr;
    KVCacheStatus status = KVCacheCreateSession(1, &session);
    if (failed(state, "KVCacheCreateSession", status)) break;
    const char* value = nullptr;
    status = KVCacheGetValue(session, subdomain.c_str(), key.c_str(), &value);
    // The text is compared while the session that gave out the pointer is still open, and the
    // session is closed before any break below, so no path leaves it open.
    const bool right = status == 0 && value != nullptr && expected == value;
    KVCacheCloseSession(session, false);
    if (failed(state, "KVCacheGetValue", status)) break;
    if (!right) {
      state.SkipWithError("KVCacheGetValue returned a wrong value");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(fileSize(storeFilePath(subdomain)));
}

// The same value read again in an open session (served from its cache).
void WarmRead_KVCache(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  // Uses the same family and names as the cold read, so whichever runs first builds the data for
  // both.
  useStoreFamily("reads");
  const std::string subdomain = sizedSubdomain(keys);
  if (failed(state, "building the store", ensureKVCacheSubdomain(subdomain, keys))) return;
  const std::string key = keyName(keys / 2);
  const std::string expected = valueText(keys / 2);
  KVCacheSessionRef session = nullptr;
  if (failed(state, "KVCacheCreateSession", KVCacheCreateSession(1, &session))) return;
  const char* value = nullptr;
  // This untimed first read loads the subdomain and checks the value once; the timed loop then
  // checks only the status.
  KVCacheStatus status = KVCacheGetValue(session, subdomain.c_str(), key.c_str(), &value);
  if (status == 0 && (value == nullptr || expected != value)) {
    state.SkipWithError("KVCacheGetValue returned a wrong value");
  } else if (!failed(state, "KVCacheGetValue", status)) {
    for (auto _ : state) {
      status = KVCacheGetValue(session, subdomain.c_str(), key.c_str(), &value);
      benchmark::DoNotOptimize(value);
      if (failed(state, "KVCacheGetValue", status)) break;
    }
  }
  KVCacheCloseSession(session, false);
}

// An open session changes one key of a subdomain of N keys and commits.
void Commit_KVCache(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  useStoreFamily("commit");
  const std::string subdomain = sizedSubdomain(keys);
  if (failed(state, "building the store", ensureKVCacheSubdomain(subdomain, keys))) return;
  const std::string key = keyName(keys / 2);
  // The build stored the first-setting text, so the first commit after it starts with the other
  // one. Rounds 0, 1, 2 take entries 0, 1, 0, and each write in the loop differs from the one
  // before it.
  const std::string values[2] = {valueText(keys / 2, true), valueText(keys / 2, false)};
  KVCacheSessionRef session = nullptr;
  if (failed(state, "KVCacheCreateSession", KVCacheCreateSession(1, &session))) return;
  std::size_t round = 0;
  for (auto _ : state) {
    const std::string& value = values[round++ % 2];
    if (failed(state, "KVCacheSetValue",
               KVCacheSetValue(session, subdomain.c_str(), key.c_str(), value.c_str())))
      break;
    if (failed(state, "KVCacheCommitSession", KVCacheCommitSession(session))) break;
  }
  // The last value written must be the one on disk.
  const char* stored = nullptr;
  KVCacheStatus status = KVCacheGetValue(session, subdomain.c_str(), key.c_str(), &stored);
  // round has already moved past the last write, so after 3 rounds the value to expect is values[2
  // % 2], entry 0. With no rounds nothing was written and the comparison is skipped.
  if (round > 0 && !failed(state, "reading back", status) &&
      (stored == nullptr || values[(round - 1) % 2] != stored))
    state.SkipWithError("the committed value did not reach the store");
  KVCacheCloseSession(session, false);
  state.counters["file_bytes"] = static_cast<double>(fileSize(storeFilePath(subdomain)));
}

// One session sets N new keys in a new subdomain and commits.
void Bulk_KVCache(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  useStoreFamily("bulk");
  std::vector<std::string> names, values;
  for (std::size_t i = 0; i < keys; ++i) {
    names.push_back(keyName(i));
    values.push_back(valueText(i));
  }
  // Static, because the library may call this function several times and a subdomain name must not
  // come back: bulk-1000-0, then bulk-1000-1.
  static std::size_t round = 0;
  double bytes = 0;
  for (auto _ : state) {
    const std::string subdomain = "bulk-" + std::to_string(keys) + "-" + std::to_string(round++);
    KVCacheSessionRef session = nullptr;
    if (failed(state, "KVCacheCreateSession", KVCacheCreateSession(1, &session))) break;
    KVCacheStatus status = 0;
    for (std::size_t i = 0; i < keys && status == 0; ++i)
      status = KVCacheSetValue(session, subdomain.c_str(), names[i].c_str(), values[i].c_str());
    // The close is what commits. After a failed set it is told not to, and the status of the set
    // is reported ahead of that of the close.
    KVCacheStatus closed = KVCacheCloseSession(session, status == 0);
    if (failed(state, "KVCacheSetValue", status) || failed(state, "KVCacheCloseSession", closed))
      break;

    // Reading back, measuring and deleting the file stay outside the measured time.
    state.PauseTiming();
    // Every key must be in the file; then the file goes, so that each round
    // creates a new one.
    KVCacheSessionRef reader = nullptr;
    char** list = nullptr;
    // Stays 0 if the reader or the list cannot be had, so the comparison with keys below fails the
    // case. Otherwise it counts entries up to the terminating null.
    std::size_t found = 0;
    if (KVCacheCreateSession(1, &reader) == 0 &&
        KVCacheGetAllKeysFromSubDomain(reader, subdomain.c_str(), &list) == 0) {
      while (list[found] != nullptr) ++found;
      KVCacheFreeKVStringList(reader, &list);
    }
    KVCacheCloseSession(reader, false);
    const std::string path = storeFilePath(subdomain);
    bytes = static_cast<double>(fileSize(path));
    ::unlink(path.c_str());
    state.ResumeTiming();
    if (found != keys) {
      state.SkipWithError("the bulk commit did not store every key");
      break;
    }
  }
  state.counters["file_bytes"] = bytes;
}

// List S subdomains (of a few keys each) in an open session.
void Enumerate_KVCache(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  // One family per count, so the listing of 10 subdomains does not also see the 100 or 1000 of the
  // other runs.
  useStoreFamily("list-" + std::to_string(count));
  if (failed(state, "building the store",
             ensureKVCacheSubdomainSet("listed", count, kKeysPerListedSubdomain)))
    return;
  KVCacheSessionRef session = nullptr;
  if (failed(state, "KVCacheCreateSession", KVCacheCreateSession(1, &session))) return;
  for (auto _ : state) {
    char** list = nullptr;
    if (failed(state, "KVCacheGetAllSubDomains", KVCacheGetAllSubDomains(session, &list))) break;
    std::size_t found = 0;
    while (list[found] != nullptr) ++found;
    // found == count comes first and guards the two indexings. With count 10 the ends must be
    // listed-00000 and listed-00009; the five-digit padding makes text order equal number order.
    // The names are compared before the list is freed.
    const bool right = found == count && setMemberName("listed", 0) == list[0] &&
                       setMemberName("listed", count - 1) == list[count - 1];
    KVCacheFreeKVStringList(session, &list);
    if (!right) {
      state.SkipWithError("KVCacheGetAllSubDomains returned a wrong list");
      break;
    }
  }
  KVCacheCloseSession(session, false);
}

}  // namespace

// UseRealTime judges by wall-clock time, which includes waiting for the disk that CPU time would
// miss.
BENCHMARK(ColdRead_KVCache)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WarmRead_KVCache)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Commit_KVCache)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Bulk_KVCache)->Apply(bulkSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Enumerate_KVCache)->Apply(enumerationSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace kvcbench
