// Locks held by another process: commands give up after --timeout with a
// message naming the file, and verify reports the file without waiting.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

// A child process that holds an exclusive lock on path until stopped.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      int fd = ::open(path.c_str(), O_RDONLY);
      char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 'n';
    m_locked = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  bool locked() const { return m_locked; }

 private:
  pid_t m_pid = -1;
  bool m_locked = false;
};

TEST_F(CliTest, ACommandGivesUpAfterTheTimeoutNamingTheLockedFile) {
  ok({"set", "app", "k", "v"});
  LockHolder holder(storePath("YXBw.kvc"));
  ASSERT_TRUE(holder.locked());
  for (const auto& args : {std::vector<std::string>{"--timeout", "0.2", "get", "app", "k"},
                           std::vector<std::string>{"--timeout", "0.2", "set", "app", "k", "w"}}) {
    CliResult result = run(args);
    EXPECT_EQ(result.exitCode, 3) << result;
    EXPECT_NE(result.err.find("status 0x30C"), std::string::npos) << result;
    EXPECT_NE(result.err.find(storePath("YXBw.kvc")), std::string::npos) << result;
    EXPECT_NE(result.err.find("another process holds its lock"), std::string::npos) << result;
  }
}

TEST_F(CliTest, VerifyReportsALockedFileWithoutWaiting) {
  ok({"set", "app", "k", "v"});
  ok({"set", "other", "k", "v"});
  LockHolder holder(storePath("YXBw.kvc"));
  ASSERT_TRUE(holder.locked());
  // Without a bound any wait would last until the holder is stopped.
  CliResult result = run({"--timeout", "0", "verify"});
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_NE(result.out.find("YXBw.kvc: locked by another process (not checked)"), std::string::npos)
      << result;
  EXPECT_NE(result.out.find("b3RoZXI=.kvc: ok"), std::string::npos) << result;
}

}  // namespace
