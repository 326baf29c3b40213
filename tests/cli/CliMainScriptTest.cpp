// scripts/main.sh shows the tool at work and leaves the machine's store as
// it found it.
#include <map>
#include <string>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

// What of the machine's store the script could change: whether its folders
// exist, and the file of the "demo" subdomain it works on.  (Other entries
// may be changed meanwhile by other programs of the machine.)
std::map<std::string, std::string> machineStore() {
  std::map<std::string, std::string> state;
  for (const char* path :
       {"/var/lib/Orlyn", "/var/lib/Orlyn/KVCache", "/var/lib/Orlyn/KVCache/ZGVtbw==.kvc"}) {
    state[path] = kvctest::fileExists(path) ? kvctest::readFile(path) + "<exists>" : "<missing>";
  }
  return state;
}

TEST_F(CliTest, TheMainScriptShowsTheToolAndLeavesTheMachinesStoreAlone) {
  const std::string script = clitest::cacheEntry("KVCache_SOURCE_DIR:STATIC") + "/scripts/main.sh";
  const auto before = machineStore();
  CliResult result =
      clitest::runProgram("env", {"KVCACHE_TOOL=" + clitest::toolPath(), "bash", script});
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_NE(result.out.find("$ kvcache get demo greeting\nhello\n"), std::string::npos) << result;
  EXPECT_NE(result.out.find("$ kvcache import --replace --dry-run"), std::string::npos) << result;
  EXPECT_NE(result.out.find("set 'demo'/'offset'\n"), std::string::npos) << result;
  EXPECT_NE(result.out.find("\"offset\": \"-1\""), std::string::npos) << result;
  EXPECT_EQ(machineStore(), before) << "main.sh changed the machine's store";
}

}  // namespace
