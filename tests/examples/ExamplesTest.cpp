// The examples write only the scratch store they are given: without a store
// root, with an option in its place or with too many arguments they print
// their usage and change nothing (no folder made, the machine's store not
// touched); --help prints the usage and succeeds; with a root they run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil/TestStore.h"

namespace {

#ifdef KVCACHE_TEST_EXAMPLE_C
const std::string kExampleC = KVCACHE_TEST_EXAMPLE_C;
const std::string kExampleCpp = KVCACHE_TEST_EXAMPLE_CPP;
const std::string kPythonCommand = KVCACHE_TEST_EXAMPLE_PYTHON;
const std::string kSettingsCpp = KVCACHE_TEST_EXAMPLE_SETTINGS_CPP;
const std::string kSettingsPython = KVCACHE_TEST_EXAMPLE_SETTINGS_PYTHON;
#else
const std::string kExampleC, kExampleCpp, kPythonCommand, kSettingsCpp, kSettingsPython;
#endif

std::string q(const std::string& text) { return "'" + text + "'"; }

class ExamplesTest : public ::testing::Test {
 protected:
  // The command line of each example.
  std::vector<std::string> examples() const {
    return {q(kExampleC), q(kExampleCpp), kPythonCommand};
  }
  // Runs an example in an empty working folder; its status, output in *output.
  int runIn(const std::string& command, const std::string& args, std::string* output) {
    return kvctest::runCommand("cd " + q(m_cwd.path()) + " && " + command + " " + args + " 2>&1",
                               output);
  }
  kvctest::TempDir m_cwd, m_scratch;
};

TEST_F(ExamplesTest, AMissingStoreRootOrAnOptionIsRefusedWithTheUsage) {
  ASSERT_FALSE(kExampleC.empty()) << "the test is built without the examples' paths";
  struct Case {
    const char* args;
    int status;
  } cases[] = {
      {"", 2}, {"--help", 0}, {"-h", 0}, {"--root", 2}, {"''", 2}, {"one two", 2},
  };
  std::vector<std::string> all = examples();
  all.push_back(q(kSettingsCpp));
  all.push_back(kSettingsPython);
  for (const std::string& example : all) {
    for (const Case& c : cases) {
      SCOPED_TRACE(example + " [" + c.args + "]");
      std::string output;
      EXPECT_EQ(runIn(example, c.args, &output), c.status) << output;
      EXPECT_NE(output.find("usage"), std::string::npos) << output;
      EXPECT_EQ(output.find("read back:"), std::string::npos) << output;
      // Nothing was made where the example ran (no folder named after an
      // option), so no store was written.
      EXPECT_TRUE(kvctest::storeEntries(m_cwd.path()).empty()) << output;
    }
  }
}

TEST_F(ExamplesTest, WithAStoreRootEachExampleWritesItsScratchStore) {
  ASSERT_FALSE(kExampleC.empty()) << "the test is built without the examples' paths";
  for (const std::string& example : examples()) {
    SCOPED_TRACE(example);
    std::string output;
    EXPECT_EQ(runIn(example, q(m_scratch.path()), &output), 0) << output;
    EXPECT_NE(output.find("deleted: yes\n"), std::string::npos) << output;
  }
  EXPECT_TRUE(kvctest::fileExists(m_scratch.path() + "/Orlyn/KVCache"));
}

}  // namespace
