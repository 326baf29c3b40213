// A store that was never written: the reading commands answer as for an
// empty store and create nothing; output that cannot be written fails.
#include <string>
#include <vector>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

// One command with the exit code and the exact standard output expected when there is no store.
struct Case {
  std::vector<std::string> args;
  int exitCode;
  std::string out;
};

// Commands that list things succeed and print nothing, or an empty array or object in JSON form.
// Those that name something to get or delete exit with 1 because it is not there. The dry run of
// import is included since it reports what it would set without writing it.
const std::vector<Case>& readingCommands() {
  static const std::vector<Case> cases = {
      {{"list"}, 0, ""},
      {{"list", "--json"}, 0, "[]\n"},
      {{"list", "--null"}, 0, ""},
      {{"dump"}, 0, "{}\n"},
      {{"dump", "--sorted"}, 0, "{}\n"},
      {{"dump", "app"}, 0, "{}\n"},
      {{"keys", "app"}, 0, ""},
      {{"keys", "--json", "app"}, 0, "[]\n"},
      {{"features", "app"}, 0, ""},
      {{"verify"}, 0, ""},
      {{"get", "app", "k"}, 1, ""},
      {{"delete", "app"}, 1, ""},
      {{"delete", "app", "k"}, 1, ""},
      {{"import", "--dry-run", "-"}, 0, "set 'app'/'k'\n"},
  };
  return cases;
}

TEST_F(CliTest, AStoreThatDoesNotExistIsAnEmptyStore) {
  // This folder stays the same for both roots and all commands, so anything one command leaves
  // behind is noticed right after it.
  kvctest::TempDir parent;
  // Both a root without "Orlyn" and a root that does not exist at all.
  for (const std::string& base : {parent.path(), parent.path() + "/not/yet"}) {
    for (const Case& c : readingCommands()) {
      std::vector<std::string> args = {"--root", base};
      // The root goes in front, before the command's own name and arguments.
      args.insert(args.end(), c.args.begin(), c.args.end());
      // Every command is offered the same input, though only import is told to read it, by its "-"
      // argument.
      CliResult result = clitest::runTool(args, R"({"app": {"k": "v"}})");
      EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << "\n" << result;
      EXPECT_EQ(result.out, c.out) << c.args[0] << "\n" << result;
      // The commands that exit with 1 may explain themselves on standard error, so it must be
      // empty only on success.
      if (c.exitCode == 0) {
        EXPECT_EQ(result.err, "") << result;
      }
      // The parent is inspected rather than base, so even a single new folder such as "not" on the
      // way to "/not/yet" is caught.
      EXPECT_TRUE(clitest::snapshotFolder(parent.path()).empty())
          << c.args[0] << " created a folder";
    }
  }
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
  // The value and the feature give the commands below something to print; a command with no output
  // would have no write that could fail.
  ok({"set", "app", "k", "v"});
  ok({"set-feature", "app", "f", "1"});
  const std::vector<std::vector<std::string>> commands = {{"get", "app", "k"},
                                                          {"list"},
                                                          {"keys", "app"},
                                                          {"features", "app"},
                                                          {"dump"},
                                                          {"verify"},
                                                          {"--version"},
                                                          {"--help"},
                                                          {"help", "get"},
                                                          {"import", "--dry-run", "-"}};
  for (const auto& args : commands) {
    // /dev/full can be opened like any file, but each write to it fails with ENOSPC, the "No space
    // left on device" expected below. A tool that ignored the result of its writes would exit with
    // 0 here.
    CliResult result = run(args, R"({"app": {"k": "new"}})", "/dev/full");
    EXPECT_EQ(result.exitCode, 3) << args[0] << "\n" << result;
    EXPECT_NE(result.err.find("kvcache: cannot write the output: No space left on device"),
              std::string::npos)
        << args[0] << "\n"
        << result;
  }
}

}  // namespace
