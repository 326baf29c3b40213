// KVCACHE_STORE_ROOT: a test run (or a sandbox) that exports it never
// touches the machine's store folder.  The tool follows the variable, and
// --root wins over it.  In a private mount namespace a tmpfs over the
// machine-wide folder shows that nothing at all is written there.
#include <string>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

class CliStoreRootTest : public CliTest {
 protected:
  // The tool with KVCACHE_STORE_ROOT=base and these arguments, no --root.
  CliResult withVariable(const std::string& base, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"KVCACHE_STORE_ROOT=" + base, clitest::toolPath()};
    all.insert(all.end(), args.begin(), args.end());
    return clitest::runProgram("env", all);
  }
};

// Only reads here: a tool that ignored the variable must not write the
// machine's store (the writes are in the mount namespace below).
TEST_F(CliStoreRootTest, TheToolReadsTheVariablesStoreAndRootWinsOverIt) {
  kvctest::TempDir other;
  ok({"set", "app", "color", "blue"});  // through --root
  CliResult get = withVariable(root(), {"get", "app", "color"});
  EXPECT_EQ(get.exitCode, 0) << get;
  EXPECT_EQ(get.out, "blue\n");
  // --root names another store: the variable's is not looked at.
  CliResult elsewhere = withVariable(root(), {"--root", other.path(), "get", "app", "color"});
  EXPECT_EQ(elsewhere.exitCode, 1) << elsewhere;
  EXPECT_FALSE(kvctest::fileExists(other.path() + "/Orlyn"));
  // An empty variable is no choice: the machine's folder (not written here).
  CliResult empty = clitest::runProgram(
      "env", {"KVCACHE_STORE_ROOT=", clitest::toolPath(), "--root", other.path(), "list"});
  EXPECT_EQ(empty.exitCode, 0) << empty;
}

// A tmpfs over the machine-wide folder, in a mount namespace of the test's
// own: with the variable set, commits, reads, listings and dumps leave it
// empty.
TEST_F(CliStoreRootTest, WithTheVariableSetTheMachinesFolderStaysUntouched) {
  const std::string tool = clitest::toolPath();
  const std::string script =
      "mount -t tmpfs kvcache-guard /var/lib || exit 90\n"
      "k() { \"$KVCACHE_TEST_TOOL\" \"$@\" || exit 91; }\n"
      "k set app color blue\n"
      "k set-feature app dark 1\n"
      "k get app color\n"
      "k list\n"
      "k dump > /dev/null\n"
      "k delete app color\n"
      "k set app size large\n"
      "echo machine-folder:\n"
      "find /var/lib -mindepth 1\n";
  CliResult result = clitest::runProgram(
      "env", {"KVCACHE_STORE_ROOT=" + root(), "KVCACHE_TEST_TOOL=" + tool, "unshare", "--mount",
              "--propagation", "private", "sh", "-c", script});
  if (result.exitCode != 0 && result.out.empty() && result.err.find("unshare") != std::string::npos)
    GTEST_SKIP() << "no private mount namespace here: " << result.err;
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.out, "blue\napp\nmachine-folder:\n") << result;
  EXPECT_TRUE(kvctest::fileExists(storeFolder() + "/YXBw.kvc"));
}

}  // namespace
