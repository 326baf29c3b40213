// The file-system floor: the least file work each KVCache case needs, done
// with plain system calls on files of the same size in the same root.
//  - cold read: open the folder chain (base, "Orlyn", "KVCache", each
//    fstat'ed), open the store file in it, lock shared, fstat, read the
//    whole file, unlock, close; no scan of the bytes;
//  - commit: open, write as many bytes as the committed store file holds,
//    fsync, close;
//  - bulk: create a file, write as many bytes as the bulk store file holds,
//    fsync, close;
//  - listing: open the folder chain once, list the store folder and read
//    every store file through it (open, lock shared, fstat, read, unlock,
//    close).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "BenchFixture.h"
#include "BenchSizes.h"

namespace kvcbench {
namespace {

std::string sizedSubdomain(std::size_t keys) { return "sub-" + std::to_string(keys); }

bool failed(benchmark::State& state, const char* what, KVCacheStatus status) {
  if (status == 0) return false;
  state.SkipWithError((std::string(what) + " returned " + statusText(status)).c_str());
  return true;
}

// The folder chain to the store folder, as a session opens it: every
// component opened below the one before and fstat'ed.  -1 on failure.
int openChain(const std::string& storeFolder) {
  const std::string maker = storeFolder.substr(0, storeFolder.rfind('/'));
  const std::string base = maker.substr(0, maker.rfind('/'));
  struct stat info;
  int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0 || ::fstat(baseFd, &info) != 0) return -1;
  int makerFd = ::openat(baseFd, "Orlyn", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  ::close(baseFd);
  if (makerFd < 0 || ::fstat(makerFd, &info) != 0) return -1;
  int storeFd = ::openat(makerFd, "KVCache", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  ::close(makerFd);
  if (storeFd < 0 || ::fstat(storeFd, &info) != 0) return -1;
  return storeFd;
}

// One store file read through its folder as the least locked read does it:
// its size, or -1.
long long readLockedAt(int folder, const char* name, std::string& content) {
  int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  long long got = -1;
  struct stat info;
  if (::flock(fd, LOCK_SH) == 0 && ::fstat(fd, &info) == 0) {
    content.resize(static_cast<std::size_t>(info.st_size));
    if (::pread(fd, &content[0], content.size(), 0) == static_cast<ssize_t>(content.size()))
      got = static_cast<long long>(content.size());
    benchmark::DoNotOptimize(content.data());
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return got;
}

// Writes all of content at offset 0 of fd and fsyncs; false on any failure.
bool writeAndSync(int fd, const std::string& content) {
  return ::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()) &&
         ::fsync(fd) == 0;
}

void ColdRead_Floor(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  useStoreFamily("reads");
  const std::string subdomain = sizedSubdomain(keys);
  if (failed(state, "building the store", ensureKVCacheSubdomain(subdomain, keys))) return;
  const std::string path = storeFilePath(subdomain);
  const long long size = fileSize(path);
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string name = path.substr(path.rfind('/') + 1);
  for (auto _ : state) {
    std::string content;  // a new buffer per read, as a new session has
    int fd = openChain(folder);
    const long long got = fd >= 0 ? readLockedAt(fd, name.c_str(), content) : -1;
    if (fd >= 0) ::close(fd);
    if (got != size) {
      state.SkipWithError("the store file could not be read");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(size);
}

void Commit_Floor(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  useStoreFamily("commit");
  const std::string subdomain = sizedSubdomain(keys);
  if (failed(state, "building the store", ensureKVCacheSubdomain(subdomain, keys))) return;
  const long long size = fileSize(storeFilePath(subdomain));
  const std::string path = floorPath("commit-" + std::to_string(keys));
  if (size <= 0 || !writeFilledFile(path, static_cast<std::size_t>(size))) {
    state.SkipWithError("the floor file could not be made");
    return;
  }
  const std::string content(static_cast<std::size_t>(size), 'y');
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY);
    const bool ok = fd >= 0 && writeAndSync(fd, content);
    if (fd >= 0) ::close(fd);
    if (!ok) {
      state.SkipWithError("the floor write failed");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(size);
}

void Bulk_Floor(benchmark::State& state) {
  const std::size_t keys = static_cast<std::size_t>(state.range(0));
  // The size of the file a bulk commit of this many keys writes.
  useStoreFamily("bulk-sizes");
  const std::string sample = "bulk-" + std::to_string(keys) + "-0";
  if (failed(state, "building the store", ensureKVCacheSubdomain(sample, keys))) return;
  const long long size = fileSize(storeFilePath(sample));
  if (size <= 0) {
    state.SkipWithError("the bulk store file is missing");
    return;
  }
  const std::string content(static_cast<std::size_t>(size), 'z');
  static std::size_t round = 0;
  for (auto _ : state) {
    const std::string path =
        floorPath("bulk-" + std::to_string(keys) + "-" + std::to_string(round++));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    const bool ok = fd >= 0 && writeAndSync(fd, content);
    if (fd >= 0) ::close(fd);
    state.PauseTiming();
    ::unlink(path.c_str());
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the floor write failed");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(size);
}

void Enumerate_Floor(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::string folder = useStoreFamily("list-" + std::to_string(count));
  if (failed(state, "building the store",
             ensureKVCacheSubdomainSet("listed", count, kKeysPerListedSubdomain)))
    return;
  for (auto _ : state) {
    int fd = openChain(folder);
    int listed = fd >= 0 ? ::dup(fd) : -1;
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
      if (fd >= 0) ::close(fd);
      state.SkipWithError("the store folder cannot be listed");
      break;
    }
    std::size_t files = 0;
    std::string content;
    while (struct dirent* entry = ::readdir(dir)) {
      const std::size_t length = std::strlen(entry->d_name);
      if (length < 5 || std::strcmp(entry->d_name + length - 4, ".kvc") != 0) continue;
      if (readLockedAt(fd, entry->d_name, content) > 0) ++files;
    }
    ::closedir(dir);
    ::close(fd);
    if (files != count) {
      state.SkipWithError("the store folder does not hold every store file");
      break;
    }
  }
}

}  // namespace

BENCHMARK(ColdRead_Floor)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Commit_Floor)->Apply(readSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Bulk_Floor)->Apply(bulkSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Enumerate_Floor)->Apply(enumerationSizes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace kvcbench
