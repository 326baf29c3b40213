// A fixed KVCache workload to run under valgrind --tool=callgrind, so that
// the profile holds only the case looked at and no benchmark machinery:
//   kvcache_profile bulk N ROUNDS    one session sets N new keys, commits
//   kvcache_profile commit N ROUNDS  a session changes one key of a
//                                    subdomain of N keys and commits
//   kvcache_profile read N ROUNDS    create a session, read one value, close
// The store lives in a temporary root that is removed at exit.  Exits 1 when
// an operation fails, 2 on a usage error.
//
// The work to be profiled runs inside the functions named measured*, so that
// callgrind --collect-atstart=no --toggle-collect='*measured*' leaves the
// building of the store out of the profile (bench/profile/callgrind does).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchFixture.h"
#include "api/KVCacheSessionInterface.h"

using namespace kvcbench;

namespace {

int fail(const char* what, KVCacheStatus status) {
  std::fprintf(stderr, "kvcache_profile: %s returned %s\n", what, statusText(status).c_str());
  return 1;
}

__attribute__((noinline)) int measuredBulk(std::size_t keys, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    const std::string subdomain = "bulk-" + std::to_string(r);
    KVCacheSessionRef session = nullptr;
    KVCacheStatus status = KVCacheCreateSession(1, &session);
    if (status != 0) return fail("KVCacheCreateSession", status);
    for (std::size_t i = 0; i < keys && status == 0; ++i)
      status =
          KVCacheSetValue(session, subdomain.c_str(), keyName(i).c_str(), valueText(i).c_str());
    KVCacheStatus closed = KVCacheCloseSession(session, status == 0);
    if (status != 0) return fail("KVCacheSetValue", status);
    if (closed != 0) return fail("KVCacheCloseSession", closed);
  }
  return 0;
}

__attribute__((noinline)) int measuredCommits(const std::string& subdomain, std::size_t keys,
                                              int rounds) {
  KVCacheSessionRef session = nullptr;
  KVCacheStatus status = KVCacheCreateSession(1, &session);
  if (status != 0) return fail("KVCacheCreateSession", status);
  const std::string key = keyName(keys / 2);
  for (int r = 0; r < rounds && status == 0; ++r) {
    status = KVCacheSetValue(session, subdomain.c_str(), key.c_str(),
                             valueText(keys / 2, r % 2 == 0).c_str());
    if (status == 0) status = KVCacheCommitSession(session);
  }
  KVCacheCloseSession(session, false);
  return status == 0 ? 0 : fail("commit", status);
}

int commit(std::size_t keys, int rounds) {
  useStoreFamily("commit");
  KVCacheStatus status = ensureKVCacheSubdomain("sub", keys);
  if (status != 0) return fail("building the store", status);
  return measuredCommits("sub", keys, rounds);
}

__attribute__((noinline)) int measuredReads(const std::string& subdomain, std::size_t keys,
                                            int rounds) {
  KVCacheStatus status = 0;
  const std::string key = keyName(keys / 2);
  for (int r = 0; r < rounds && status == 0; ++r) {
    KVCacheSessionRef session = nullptr;
    status = KVCacheCreateSession(1, &session);
    const char* value = nullptr;
    if (status == 0) status = KVCacheGetValue(session, subdomain.c_str(), key.c_str(), &value);
    KVCacheCloseSession(session, false);
  }
  return status == 0 ? 0 : fail("read", status);
}

int read(std::size_t keys, int rounds) {
  useStoreFamily("read");
  KVCacheStatus status = ensureKVCacheSubdomain("sub", keys);
  if (status != 0) return fail("building the store", status);
  return measuredReads("sub", keys, rounds);
}

int bulk(std::size_t keys, int rounds) {
  useStoreFamily("bulk");
  return measuredBulk(keys, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s bulk|commit|read KEYS ROUNDS\n", argv[0]);
    return 2;
  }
  const long keys = std::strtol(argv[2], nullptr, 10);
  const int rounds = std::atoi(argv[3]);
  if (keys < 1 || rounds < 1) {
    std::fprintf(stderr, "KEYS and ROUNDS must be positive\n");
    return 2;
  }
  const std::size_t n = static_cast<std::size_t>(keys);
  if (std::strcmp(argv[1], "bulk") == 0) return bulk(n, rounds);
  if (std::strcmp(argv[1], "commit") == 0) return commit(n, rounds);
  if (std::strcmp(argv[1], "read") == 0) return read(n, rounds);
  std::fprintf(stderr, "unknown case %s\n", argv[1]);
  return 2;
}
