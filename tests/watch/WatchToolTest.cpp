// kvcache watch, run as its own process: its lines, --json, --once,
// --timeout, the subdomain arguments and the exit on SIGINT and SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testutil/TestStore.h"

namespace {

std::string toolPath() {
  const char* build = std::getenv("KVCACHE_BUILD_DIR");
  return build != nullptr ? std::string(build) + "/tools/kvcache" : std::string();
}

// A running kvcache with its standard output on a pipe.
class Tool {
 public:
  explicit Tool(const std::vector<std::string>& args) {
    int out[2];
    if (toolPath().empty() || ::pipe(out) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      std::string path = toolPath();
      argv.push_back(&path[0]);
      std::vector<std::string> copies(args);
      for (std::string& arg : copies) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    m_out = out[0];
  }
  ~Tool() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  bool started() const { return m_pid > 0 && m_out >= 0; }

  // The next line (without its newline), or "" when none came within ms
  // or the output ended.
  std::string line(int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string text = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return text;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      struct pollfd item = {m_out, POLLIN, 0};
      if (left <= 0 || ::poll(&item, 1, static_cast<int>(left)) <= 0) return "";
      char chunk[4096];
      ssize_t got = ::read(m_out, chunk, sizeof chunk);
      if (got <= 0) return "";
      m_buffer.append(chunk, static_cast<size_t>(got));
    }
  }
  // Everything written after the lines read so far, up to the end of the
  // output: call it once the tool has exited, so that the end is sure to come.
  std::string rest() {
    std::string text;
    text.swap(m_buffer);
    char chunk[4096];
    for (;;) {
      ssize_t got = ::read(m_out, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return text;
      text.append(chunk, static_cast<size_t>(got));
    }
  }
  // The exit status, waiting at most ms; -1 when it did not exit normally
  // in time.
  int exitCode(int ms = 10000) {
    for (int waited = 0; waited <= ms; waited += 10) {
      int status = 0;
      pid_t got = ::waitpid(m_pid, &status, WNOHANG);
      if (got == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10 * 1000);
    }
    return -1;
  }
  void signal(int number) { ::kill(m_pid, number); }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

class WatchToolTest : public kvctest::TestStoreRoot {
 protected:
  std::vector<std::string> withRoot(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root()});
    return args;
  }
  int kvcache(const std::vector<std::string>& args) {
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      std::vector<std::string> copies = withRoot(args);
      std::string path = toolPath();
      std::vector<char*> argv = {&path[0]};
      for (std::string& arg : copies) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Commits to "probe" until the watcher reports it: from then on the
  // watcher has read the store and sees every later commit.
  // With json the probe's line is an object naming it.
  bool waitUntilWatching(Tool& tool, bool json = false) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (kvcache({"set", "probe", "n", std::to_string(attempt)}) != 0) return false;
      std::string got = tool.line(200);
      if (got.empty()) continue;
      if (!json) return got == "changed probe values";
      return nlohmann::json::parse(got).value("subdomain", "") == "probe";
    }
    return false;
  }
};

TEST_F(WatchToolTest, PrintsALinePerKindOfChange) {
  for (const char* mode : {"events", "poll"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"watch"};
    if (std::string(mode) == "poll") args.push_back("--poll");
    Tool tool(withRoot(args));
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(waitUntilWatching(tool));
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> steps = {
        {{"set", "app", "color", "blue"}, {"changed app values"}},
        {{"set-feature", "app", "dark", "1"}, {"changed app features"}},
        {{"delete", "app"}, {"deleted app", "changed app features"}},
    };
    for (const auto& step : steps) {
      ASSERT_EQ(kvcache(step.first), 0) << step.first[0];
      // One commit can be seen in one batch or, file by file, in two.
      std::vector<std::string> got;
      for (size_t i = 0; i < step.second.size(); ++i) got.push_back(tool.line());
      std::sort(got.begin(), got.end());
      std::vector<std::string> expected = step.second;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected);
    }
    tool.signal(SIGINT);
    ASSERT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(tool.rest(), "") << "nothing after the last change";
  }
}

TEST_F(WatchToolTest, ExitsCleanlyOnSigintAndSigterm) {
  for (int number : {SIGINT, SIGTERM}) {
    Tool tool(withRoot({"watch"}));
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(waitUntilWatching(tool));
    tool.signal(number);
    EXPECT_EQ(tool.exitCode(), 0) << strsignal(number);
  }
}

TEST_F(WatchToolTest, PrintsOnlyTheNamedSubdomains) {
  Tool tool(withRoot({"watch", "app", "probe"}));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(waitUntilWatching(tool));
  ASSERT_EQ(kvcache({"set", "other", "k", "v"}), 0);
  ASSERT_EQ(kvcache({"set", "app", "k", "v"}), 0);
  EXPECT_EQ(tool.line(), "changed app values");
}

TEST_F(WatchToolTest, JsonLinesCarryTheNewContent) {
  Tool tool(withRoot({"watch", "--json"}));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(waitUntilWatching(tool, true));
  ASSERT_EQ(kvcache({"set", "app", "color", "red"}), 0);
  nlohmann::json line = nlohmann::json::parse(tool.line());
  EXPECT_EQ(line,
            nlohmann::json::parse(
                R"({"subdomain": "app", "changes": ["values"], "content": {"color": "red"}})"));
  ASSERT_EQ(kvcache({"delete", "app"}), 0);
  line = nlohmann::json::parse(tool.line());
  EXPECT_EQ(line, nlohmann::json::parse(
                      R"({"subdomain": "app", "changes": ["deleted"], "content": null})"));
}

TEST_F(WatchToolTest, OnceExitsAfterTheFirstChange) {
  Tool tool(withRoot({"watch", "--once"}));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(waitUntilWatching(tool));
  EXPECT_EQ(tool.exitCode(), 0);
}

TEST_F(WatchToolTest, TimeoutEndsTheWatch) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"watch", "--timeout", "0.3"}, 0},
      {{"watch", "--once", "--timeout", "0.3"}, 1},  // no change came
  };
  for (const Case& c : cases) {
    Tool tool(withRoot(c.args));
    ASSERT_TRUE(tool.started());
    EXPECT_EQ(tool.exitCode(), c.exitCode) << c.args.size();
    EXPECT_EQ(tool.line(100), "");
  }
}

// A store moved to another folder by a link at "Orlyn" that only its owner
// could have made: the tool's commits land in the link's target and watch
// reports them.  The same link in a base that every user may write is
// refused by watch as by every other command, with a line naming it.
TEST_F(WatchToolTest, WatchesARelocatedStoreAndRefusesALinkAnyoneCouldPlant) {
  kvctest::TempDir elsewhere;
  const std::string orlyn = root() + "/Orlyn";
  ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), orlyn.c_str()), 0);
  ASSERT_EQ(kvcache({"set", "app", "color", "red"}), 0);
  EXPECT_TRUE(kvctest::fileExists(elsewhere.path() + "/KVCache/YXBw.kvc"))
      << "the commit landed in the link's target";
  {
    Tool tool(withRoot({"watch"}));
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(waitUntilWatching(tool));
    ASSERT_EQ(kvcache({"set", "app", "color", "blue"}), 0);
    EXPECT_EQ(tool.line(), "changed app values");
  }

  ASSERT_EQ(::chmod(root().c_str(), 01777), 0);
  std::string output;
  EXPECT_EQ(
      kvctest::runCommand(
          "'" + toolPath() + "' --root '" + root() + "' watch --once --timeout 5 2>&1", &output),
      3);
  EXPECT_NE(output.find(orlyn + " is a symbolic link"), std::string::npos) << output;
  EXPECT_NE(output.find("0x30C"), std::string::npos) << output;
}

TEST_F(WatchToolTest, RefusesReservedSubdomains) {
  EXPECT_EQ(kvcache({"watch", "__kvc_features__"}), 2);
}

}  // namespace
