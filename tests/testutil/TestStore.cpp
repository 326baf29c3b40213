/*
 * Gives a test its own machine-wide folder, a record of logged lines and small file and process
 * helpers. SetUp points the library at a fresh temporary folder before installing the log
 * callback, and TearDown detaches the callback before the folder is deleted. The callback and the
 * log queries share one process-wide list. A forked child appends to its own copy of that list, so
 * lines logged there don't reach the parent.
 */
#include "testutil/TestStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "api/KVCacheSessionInterface.h"
#include "store/KVCacheStore.h"
#include "support/ovu.h"

namespace kvctest {
namespace {

std::vector<LogLine>& logLines() {
  static std::vector<LogLine> lines;
  return lines;
}

void captureLog(KVCLogLevel level, const char* message) {
  // A null message is kept as empty text, because building a std::string from null is undefined.
  logLines().push_back({level, message ? message : ""});
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::chmod(path, 0700);
  // A non-zero result ends the nftw walk, so one entry that can't be removed leaves the rest in
  // place.
  return ::remove(path);
}

}  // namespace

const std::vector<LogLine>& capturedLog() { return logLines(); }
void clearLog() { logLines().clear(); }

bool logged(KVCLogLevel level, const std::string& text) {
  for (const LogLine& line : logLines())
    if (line.level == level && line.text == text) return true;
  return false;
}

bool loggedContaining(const std::string& fragment) {
  for (const LogLine& line : logLines())
    if (line.text.find(fragment) != std::string::npos) return true;
  return false;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvcache-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    // m_path stays empty, which tells the destructor there is nothing to remove.
    return;
  }
  m_path = buffer.data();
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a folder after its contents, since remove fails on a non-empty folder;
  // FTW_PHYS keeps the walk from entering the targets of symbolic links.
  if (!m_path.empty()) ::nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TestStoreRoot::SetUp() {
  m_root = new TempDir();
  ovu_set_common_files_dir(m_root->path().c_str());
  clearLog();
  KVCacheSetLoggingMethod(captureLog);
}

void TestStoreRoot::TearDown() {
  KVCacheSetLoggingMethod(nullptr);
  clearLog();
  ovu_set_common_files_dir(nullptr);
  delete m_root;
  m_root = nullptr;
}

std::string TestStoreRoot::storeFolder() const { return root() + "/Orlyn/KVCache"; }

std::string TestStoreRoot::storePath(const std::string& fileName) const {
  return storeFolder() + "/" + fileName;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned fileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask keeps the set-id and sticky bits too, so a folder with mode 01777 gives 01777.
  return st.st_mode & 07777;
}

int runInChild(int (*fn)(void*), void* arg) {
  // Output still buffered at the fork would be copied into the child and could appear twice.
  fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Leaving through _exit skips the exit handlers and static destructors inherited from the
    // parent. Only the low eight bits survive: 256 arrives as 0.
    int result = fn(arg);
    ::_exit(result);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> storeEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string suffix = ".journal";
    struct stat st;
    // The size test comes first so that the subtraction can't wrap. "a.journal" is compared from
    // offset 1, while a file named just ".journal" is listed.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const KVCacheStore::JournalState state =
          KVCacheStore::journalState(readFile(folder + "/" + name));
      // A journal in another state stays in the list, so a test sees it as left behind.
      if (state == KVCacheStore::JournalState::Absent || state == KVCacheStore::JournalState::Idle)
        continue;
    }
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  int status = ::pclose(pipe);
  // A command the shell can't find gives the shell's 127, not -1.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvctest
