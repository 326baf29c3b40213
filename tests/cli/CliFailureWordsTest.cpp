// The tool's failure lines carry what the library said of the call that
// failed: the words for a refused request end the first line, the error
// lines that name a file or folder and the system's reason follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliRunner.h"

using clitest::CliResult;
using clitest::CliTest;

namespace {

TEST_F(CliTest, FailureLinesSayWhatTheLibraryRefusedAndWhy) {
  kvctest::writeFile(root() + "/file", "x");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> firstLine;  // words of the first line
    std::vector<std::string> later;      // words of the lines after it
  };
  const std::vector<Case> cases = {
      {"a record the library refuses",
       {"--root", root(), "import", "-"},
       R"({"a": {"__radava__": {"productID": 1, "serialNumber": null,
           "displaySerialNumber": "d", "scenarioKey": 0, "productVersion": "1", "platform": 0,
           "language": "en", "isEducationProduct": 0, "isPreReleaseProduct": 0,
           "isPointProduct": 0, "isTryAndBuy": 0, "isVolumeLicensed": 0, "customerID": 0}}})",
       {"kvcache: cannot import 'a'/'__radava__': status 0x4 (", "serialNumber", "is null"},
       {}},
      {"a commit into a store root that is a file",
       {"--root", root() + "/file/below", "set", "a", "k", "v"},
       "",
       {"status 0xA (", "SubDomain <a>"},
       {"kvcache: The store folder " + root() + "/file/below/Orlyn/KVCache cannot be used",
        "errno:20-Not a directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliResult result = clitest::runTool(c.args, c.input);
    EXPECT_EQ(result.exitCode, 3) << result;
    const size_t end = result.err.find('\n');
    ASSERT_NE(end, std::string::npos) << result;
    const std::string first = result.err.substr(0, end);
    const std::string later = result.err.substr(end + 1);
    for (const std::string& word : c.firstLine)
      EXPECT_NE(first.find(word), std::string::npos) << "'" << word << "' in: " << first;
    for (const std::string& word : c.later)
      EXPECT_NE(later.find(word), std::string::npos) << "'" << word << "' in: " << later;
    if (c.later.empty()) {
      EXPECT_EQ(later, "") << result;
    }
  }
}

}  // namespace
