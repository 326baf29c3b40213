/*
 * Gives the benchmarks their scratch folders, test data and small file helpers, all below one
 * temporary root. useStoreFamily must run before the KVCache helpers, because it sets
 * g_currentStore, which storeFilePath and the two ensure functions read. The ensure functions also
 * share one record of what is already built, keyed by store folder, so a case that runs again
 * finds its data and skips the build.
 */
#include "BenchFixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "store/KVCacheStore.h"
#include "support/ovu.h"

namespace kvcbench {
namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Owns the temporary root and removes it at normal process exit.
class Root {
 public:
  Root() {
    const char* base = std::getenv("KVCACHE_BENCH_DIR");
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string pattern = std::string(base) + "/kvcache-bench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // buffer.
    if (::mkdtemp(buffer.data()) == nullptr) {
      std::fprintf(stderr, "kvcache_bench: cannot create a folder in %s: %s\n", base,
                   std::strerror(errno));
      std::exit(2);
    }
    m_path = buffer.data();
    // A forked child inherits this object, so the destructor compares process ids and only the
    // creator deletes the tree.
    m_owner = ::getpid();
  }
  ~Root() {
    // FTW_DEPTH visits a folder after its contents, since a folder must be empty to be removed;
    // FTW_PHYS keeps the walk from following symbolic links out of the root.
    if (::getpid() == m_owner) ::nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  pid_t m_owner = 0;
};

std::string subFolder(const std::string& name) {
  std::string path = benchRoot() + "/" + name;
  ::mkdir(path.c_str(), 0755);
  return path;
}

std::set<std::string>& builtSubdomains() {
  static std::set<std::string> built;
  return built;
}

std::string g_currentStore;

}  // namespace

const std::string& benchRoot() {
  static Root root;
  return root.path();
}

std::string useStoreFamily(const std::string& family) {
  std::string dir = subFolder(family);
  ovu_set_common_files_dir(dir.c_str());
  g_currentStore = dir + "/Orlyn/KVCache";
  return g_currentStore;
}

std::string storeFilePath(const std::string& subdomain) {
  KVCacheStore store;
  std::string name;
  // A failed name lookup gives an empty path, which fileSize then reports as -1.
  if (store.getCacheDocFileName(subdomain.c_str(), name) != 0) return std::string();
  return g_currentStore + "/" + name;
}

std::string keyName(std::size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "key%06zu", index);
  return text;
}

std::string valueText(std::size_t index, bool variant) {
  char text[48];
  // Both endings have 14 characters, so a value is 27 characters long for indexes up to 999999: 6
  // for "value-", 6 digits, a hyphen and the ending.
  std::snprintf(text, sizeof text, "value-%06zu-%s", index,
                variant ? "second-setting" : "first-setting-");
  return text;
}

namespace {

// Sets keys 0..keys-1 in every subdomain and commits once; 0 or the first
// failing status.
KVCacheStatus buildSubdomains(const std::vector<std::string>& subdomains, std::size_t keys) {
  KVCacheSessionRef session = nullptr;
  KVCacheStatus status = KVCacheCreateSession(1, &session);
  if (status != 0) return status;
  for (const std::string& subdomain : subdomains)
    for (std::size_t i = 0; i < keys && status == 0; ++i)
      status =
          KVCacheSetValue(session, subdomain.c_str(), keyName(i).c_str(), valueText(i).c_str());
  // The flag asks for a commit only if every set succeeded. A failed set takes precedence over the
  // status of the close.
  KVCacheStatus closed = KVCacheCloseSession(session, status == 0);
  return status != 0 ? status : closed;
}

}  // namespace

KVCacheStatus ensureKVCacheSubdomain(const std::string& subdomain, std::size_t keys) {
  // keys is not part of the id, so a second call with another count returns 0 without building;
  // callers put the count in the subdomain name.
  std::string id = g_currentStore + "\n" + subdomain;
  if (builtSubdomains().count(id) != 0) return 0;
  KVCacheStatus status = buildSubdomains({subdomain}, keys);
  if (status == 0) builtSubdomains().insert(id);
  return status;
}

std::string setMemberName(const std::string& prefix, std::size_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "-%05zu", index);
  return prefix + digits;
}

KVCacheStatus ensureKVCacheSubdomainSet(const std::string& prefix, std::size_t count,
                                        std::size_t keys) {
  // The star keeps the id of a set apart from that of a single subdomain named like the prefix.
  std::string id = g_currentStore + "\n*" + prefix;
  if (builtSubdomains().count(id) != 0) return 0;
  std::vector<std::string> subdomains;
  for (std::size_t i = 0; i < count; ++i) subdomains.push_back(setMemberName(prefix, i));
  KVCacheStatus status = buildSubdomains(subdomains, keys);
  if (status == 0) builtSubdomains().insert(id);
  return status;
}

std::string sqlitePath(const std::string& name) { return subFolder("sqlite") + "/" + name + ".db"; }

std::string floorPath(const std::string& name) { return subFolder("floor") + "/" + name; }

long long fileSize(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

bool copyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    // A 100000-byte file takes a read of 65536, one of 34464 and a last one of 0, which ends the
    // loop. A short write counts as failure.
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 || ::write(out, buffer, static_cast<size_t>(got)) != got) {
      ok = false;
      break;
    }
  }
  if (::fsync(out) != 0) ok = false;
  ::close(in);
  if (::close(out) != 0) ok = false;
  return ok;
}

bool writeFilledFile(const std::string& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::string filler(size, 'x');
  // With size 0 nothing is written, 0 equals 0, and the result is an empty file; the contention
  // floor starts from one.
  bool ok = ::write(fd, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size());
  if (::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::string statusText(KVCacheStatus status) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(status));
  return text;
}

}  // namespace kvcbench
