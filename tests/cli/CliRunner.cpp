// Runs the built kvcache binary as a child process.
#include "CliRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace clitest {
namespace {

// Writes input into an unlinked temporary file and returns its descriptor
// positioned at the start, so the child reads it as its stdin.
int inputDescriptor(const std::string& input) {
  // mkstemp overwrites the six X's with the name it picks, so path has to be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/kvcache-cli-input-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::unlink(path);
  // The whole input is stored before the fork. A file takes it without a reader on the other side,
  // where a pipe would block once its buffer was full.
  size_t done = 0;
  // write may take fewer bytes than asked, so each round goes on from done. Empty input skips the
  // loop and the child meets end of file at its first read.
  while (done < input.size()) {
    ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Reads both pipes until both are closed.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  // Both pipes are polled together because a child that fills one while the parent waits on the
  // other would block for good.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // below must still run to get the 0 that ends it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe can keep its slot while the other is
        // still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::string toolPath() {
  const char* build = std::getenv("KVCACHE_BUILD_DIR");
  if (build == nullptr || *build == '\0') {
    ADD_FAILURE() << "KVCACHE_BUILD_DIR is not set; run the tests through ctest";
    return "";
  }
  return std::string(build) + "/tools/kvcache";
}

CliResult runTool(const std::vector<std::string>& args, const std::string& input,
                  const std::string& stdoutPath) {
  const std::string path = toolPath();
  // A default result carries exit code -1, so a caller that expects 0, 1 or 2 fails as well.
  if (path.empty()) return CliResult();
  return runProgram(path, args, input, stdoutPath);
}

std::string cacheEntry(const std::string& name) {
  const char* build = std::getenv("KVCACHE_BUILD_DIR");
  if (build == nullptr) {
    ADD_FAILURE() << "KVCACHE_BUILD_DIR is not set; run the tests through ctest";
    return "";
  }
  const std::string cache = kvctest::readFile(std::string(build) + "/CMakeCache.txt");
  // The newline ties the name to the start of a line and the '=' ends it, so name must include the
  // type: "X:STATIC" is found in "\nX:STATIC=/src" and gives "/src".
  const std::string entry = "\n" + name + "=";
  const size_t at = cache.find(entry);
  if (at == std::string::npos) {
    ADD_FAILURE() << name << " is not in CMakeCache.txt";
    return "";
  }
  const size_t start = at + entry.size();
  return cache.substr(start, cache.find('\n', start) - start);
}

CliResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::string& input, const std::string& stdoutPath) {
  CliResult result;
  int inFd = inputDescriptor(input);
  int outPipe[2], errPipe[2];
  if (inFd < 0 || ::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
    ADD_FAILURE() << "cannot set up the child's streams: " << std::strerror(errno);
    return result;
  }
  // argv only points into path and args, which outlive the exec. execvp needs the null pointer at
  // the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::fflush(nullptr);
  pid_t pid = ::fork();
  // The child leaves through _exit so that it never runs the test program's exit handlers. 126
  // means stdoutPath could not be opened, 127 that the program could not be started. execvp
  // searches PATH for a name without a slash, such as "env".
  if (pid == 0) {
    ::dup2(inFd, 0);
    if (stdoutPath.empty()) {
      ::dup2(outPipe[1], 1);
    } else {
      // There is no O_CREAT, so the file must already exist.
      int fd = ::open(stdoutPath.c_str(), O_WRONLY);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
      ::close(fd);
    }
    ::dup2(errPipe[1], 2);
    ::close(inFd);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    ::execvp(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(inFd);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    return result;
  }
  // The write ends are closed in the parent by now, or drain would never see the end of the pipes.
  // Waiting comes after draining, since a child stuck on a full pipe would not exit.
  drain(outPipe[0], errPipe[0], result.out, result.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::map<std::string, std::string> snapshotFolder(const std::string& folder) {
  std::map<std::string, std::string> entries;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty map as an empty one.
  if (dir == nullptr) return entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    // lstat does not follow links, so a link to a folder is not recorded as "<dir>".
    if (::lstat(path.c_str(), &st) != 0) continue;
    entries[name] = S_ISDIR(st.st_mode) ? "<dir>" : kvctest::readFile(path);
  }
  ::closedir(dir);
  return entries;
}

CliResult CliTest::run(const std::vector<std::string>& args, const std::string& input,
                       const std::string& stdoutPath) {
  std::vector<std::string> all = {"--root", root()};
  all.insert(all.end(), args.begin(), args.end());
  return runTool(all, input, stdoutPath);
}

CliResult CliTest::ok(const std::vector<std::string>& args, const std::string& input) {
  CliResult result = run(args, input);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a result.
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.err, "") << result;
  return result;
}

std::ostream& operator<<(std::ostream& out, const CliResult& result) {
  return out << "exit " << result.exitCode << "\n--- stdout ---\n"
             << result.out << "\n--- stderr ---\n"
             << result.err;
}

}  // namespace clitest
