// Times one-key commits: a session sets one key of a subdomain, commits and
// closes, again and again, in a fresh temporary store root under /var/tmp.
// The subdomain also holds a second key of the given size, so that its file
// is that much larger.  Prints the median and mean time of one commit.
//
//   commit_timing [commits [bytes]]     (defaults 2000 and 0)
//
// Built by hand against a build of the library; see RELIABILITY.md.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "support/ovu.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

int main(int argc, char** argv) {
  const long commits = argc > 1 ? std::max(1L, std::atol(argv[1])) : 2000;
  const long bytes = argc > 2 ? std::max(0L, std::atol(argv[2])) : 0;
  char root[] = "/var/tmp/kvcache-timing-XXXXXX";
  if (::mkdtemp(root) == nullptr) return 1;
  ovu_set_common_files_dir(root);

  if (bytes > 0) {
    KVCacheSessionRef session = nullptr;
    if (KVCacheCreateSession(1, &session) != 0) return 2;
    std::string padding(static_cast<size_t>(bytes), 'p');
    if (KVCacheSetValue(session, "timing", "padding", padding.c_str()) != 0) return 3;
    if (KVCacheCloseSession(session, true) != 0) return 4;
  }

  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(commits));
  for (long i = 0; i < commits; ++i) {
    KVCacheSessionRef session = nullptr;
    if (KVCacheCreateSession(1, &session) != 0) return 2;
    std::string value = std::to_string(i);
    if (KVCacheSetValue(session, "timing", "key", value.c_str()) != 0) return 3;
    auto start = std::chrono::steady_clock::now();
    if (KVCacheCloseSession(session, true) != 0) return 4;
    auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::vector<double> sorted = micros;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double m : micros) sum += m;
  std::printf("commits %ld of %ld extra bytes: median %.1f us, mean %.1f us\n", commits, bytes,
              sorted[sorted.size() / 2], sum / static_cast<double>(micros.size()));
  ::nftw(root, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
