/*
 * Prepares a temporary store folder, writes sealed store files into it, and runs test code in
 * forked children that answer over a pipe. SetUp has to succeed before writeStoreFile can work,
 * since it initializes the store and makes the folder. A message is an eight-byte header, holding
 * a value and a text length, followed by the text; report writes it and awaitReport reads it back.
 * A Child from startChild is handed to finishChild, which closes the pipe and reaps the process.
 */
#include "StoreTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace storetest {

const char* const kTestKey = "0123456789abcdef0123456789abcdef";
const char* const kOtherKey = "fedcba9876543210fedcba9876543210";
const char* const kSampleText =
    "<?xml version=\"1.0\" ?><KVCInfo><node id=\"__KVCMeta__\"><key id=\"version\">2</key>"
    "</node><node id=\"a\"><key id=\"k\">value</key></node></KVCInfo>\n";

namespace {

constexpr unsigned kChildAlarmSeconds = 20;

// A pipe may hand over fewer bytes than asked, so this polls and reads until length bytes are in.
// The deadline is a fixed point in time, so retries do not lengthen the wait.
bool readExactly(int fd, char* buffer, size_t length, std::chrono::steady_clock::time_point end) {
  size_t done = 0;
  while (done < length) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left < 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t count = ::read(fd, buffer + done, length - done);
    if (count < 0 && errno == EINTR) continue;
    // A count of 0 is end of file: the child closed its write end before sending everything.
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

void StoreTest::SetUp() {
  TestStoreRoot::SetUp();
  ASSERT_EQ(0u, store.initialize());
  std::string folder;
  ASSERT_TRUE(getKVCFolderPath(folder));
  // The maker folder as a commit makes it, then the store folder.
  ASSERT_EQ(0, ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0755));
  ASSERT_EQ(0u, store.createStoreFolder(folder.c_str()));
  kvctest::clearLog();
}

std::string StoreTest::sealed(const std::string& text) {
  // A separate sealer leaves the calls() count of the fixture's store untouched.
  FixedKeyStore sealer;
  EXPECT_EQ(0u, sealer.initialize());
  std::string copy = text;
  EXPECT_EQ(0u, sealer.embedSignature(copy));
  return copy;
}

void StoreTest::writeStoreFile(const std::string& name, const std::string& text) {
  storetest::HeldFile document;
  document.subDomainID = "a";
  std::string copy = text;
  ASSERT_EQ(0u, store.createCacheDocWithData(name, copy, &document.hold));
  // The slot must still be -1 after the write, so no descriptor is left open in it.
  ASSERT_EQ(-1, document.documentFileHandle);
}

Child startChild(const std::function<int(int)>& fn) {
  Child child;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return child;
  }
  // Buffered stdio output would be copied into the child by fork and could then be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return child;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(kChildAlarmSeconds);
    // The result leaves through _exit, which skips the test runner's exit handlers; only its low 8
    // bits reach the parent, so 256 would arrive as 0.
    int result = fn(fds[1]);
    ::close(fds[1]);
    ::_exit(result);
  }
  ::close(fds[1]);
  child.pid = pid;
  child.fd = fds[0];
  return child;
}

// Closing the read end first keeps a child from staying blocked on a full pipe. A child ended by a
// signal, its alarm included, gives -1, and so does a second call, because pid is reset.
int finishChild(Child& child) {
  if (child.fd >= 0) ::close(child.fd);
  child.fd = -1;
  if (child.pid < 0) return -1;
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  child.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void report(int fd, uint32_t value, const std::string& text) {
  // Both ends run on one machine, so the header goes in native byte order; "hi" makes a message of
  // 8 + 2 = 10 bytes.
  uint32_t header[2] = {value, static_cast<uint32_t>(text.size())};
  std::string message(reinterpret_cast<const char*>(header), sizeof header);
  message += text;
  size_t done = 0;
  while (done < message.size()) {
    ssize_t count = ::write(fd, message.data() + done, message.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<size_t>(count);
  }
}

// One deadline covers header and text together. The outputs are set only after the whole message
// has arrived, so a failed wait leaves them as they were.
bool awaitReport(int fd, int timeoutMs, uint32_t& value, std::string& text) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint32_t header[2];
  if (!readExactly(fd, reinterpret_cast<char*>(header), sizeof header, end)) return false;
  std::string body(header[1], '\0');
  if (!body.empty() && !readExactly(fd, &body[0], body.size(), end)) return false;
  value = header[0];
  text.swap(body);
  return true;
}

bool canLockShared(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // flock ties a lock to the open file description, so this fresh open conflicts with an exclusive
  // lock held elsewhere in the same process too. A file that cannot be opened also gives false.
  bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace storetest
