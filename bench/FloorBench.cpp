// The file-system floor: the least file work each KVCache case needs, done
// with plain system calls on files of the same size in the same root.
//  - cold read: open, lock shared, read the whole store file, search it for
//    the key read, unlock, close;
//  - commit: open, write as many bytes as the committed store file holds,
//    fsync, close;
//  - bulk: create a file, write as many bytes as the bulk store file holds,
//    fsync, close;
//  - listing: read the store folder and every store file in it.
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

// The whole file, or -1 when it cannot be read.  With a needle, the file is
// read under a shared lock and searched for it (-1 when it is missing): the
// least a cold read of one value must do.
long long readWholeFile(const char* path, const std::string& needle = std::string()) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return -1;
  if (!needle.empty() && ::flock(fd, LOCK_SH) != 0) {
    ::close(fd);
    return -1;
  }
  struct stat info;
  long long got = -1;
  if (::fstat(fd, &info) == 0) {
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t part = ::read(fd, &content[done], content.size() - done);
      if (part <= 0) break;
      done += static_cast<std::size_t>(part);
    }
    if (done == content.size()) got = static_cast<long long>(done);
    if (!needle.empty() && content.find(needle) == std::string::npos) got = -1;
    benchmark::DoNotOptimize(content.data());
  }
  if (!needle.empty()) ::flock(fd, LOCK_UN);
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
  const std::string needle = "<key id=\"" + keyName(keys / 2) + "\">";
  for (auto _ : state) {
    if (readWholeFile(path.c_str(), needle) != size) {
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
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      state.SkipWithError("the store folder cannot be listed");
      break;
    }
    std::size_t files = 0;
    while (struct dirent* entry = ::readdir(dir)) {
      const std::size_t length = std::strlen(entry->d_name);
      if (length < 5 || std::strcmp(entry->d_name + length - 4, ".kvc") != 0) continue;
      if (readWholeFile((folder + "/" + entry->d_name).c_str()) > 0) ++files;
    }
    ::closedir(dir);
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
