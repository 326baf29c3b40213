// Command-line errors exit 2 with one helpful line and touch no store;
// --help and help COMMAND describe every command.
#include <string>
#include <vector>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

// Each row goes through run(), so "--root <root>" stands before its arguments, and the row without
// arguments still passes that option. No row is preceded by a successful command, so a store
// folder under the root could only come from a refused one.
TEST_F(CliTest, UsageErrorsExitTwoWithOneHelpfulLine) {
  struct Case {
    std::vector<std::string> args;
    // It is searched as a substring, so a short text such as "STATUS" leaves the rest of the
    // wording open.
    std::string mention;  // part of the line that must be there
  };
  // Some rows depend on more than their arguments. "set a k --stdin" gets run()'s default empty
  // input, so the empty value arrives through stdin. 2147483648 is one above the largest signed
  // 32-bit integer, 2147483647. "lsit" must be answered with "list", while for "frobnicate" any
  // suggestion will do.
  const std::vector<Case> cases = {
      {{}, "no command given; run 'kvcache --help'"},
      {{"bogus"}, "unknown command 'bogus'"},
      {{"lsit"}, "unknown command 'lsit'; did you mean 'list'?"},
      {{"frobnicate"}, "did you mean '"},
      {{"get"}, "SUBDOMAIN is required; run 'kvcache help get' for usage"},
      {{"get", "a"}, "KEY is required; run 'kvcache help get'"},
      {{"set", "a", "k"}, "set needs a VALUE, --stdin or --file PATH; run 'kvcache help set'"},
      {{"set", "a", "k", "v", "--stdin"}, "only one of VALUE, --stdin and --file PATH"},
      {{"set", "a", "k", "--stdin", "--file", "f"}, "excludes"},
      {{"set", "a", "k", ""}, "empty values cannot be stored"},
      {{"set", "a", "k", "--stdin"}, "empty values cannot be stored"},
      {{"set", "a", "", "v"}, "KEY: must not be empty"},
      {{"set", "a", "k", "-x"}, "unknown option '-x' (a VALUE that begins with '-' follows '--'"},
      {{"set", "a", "k", "-v"}, "follows '--': kvcache set SUBDOMAIN KEY -- -v"},
      {{"set", "a", "k", "--", "-x", "-y"}, "unexpected argument '-y'"},
      {{"get", "a", "k", "--bogus"}, "unknown option '--bogus'; run 'kvcache help get'"},
      {{"list", "--json", "--null"}, "run 'kvcache help list'"},
      {{"set-feature", "__KVCMeta__", "f", "1"},
       "'__KVCMeta__' is reserved for the store's own records"},
      {{"set", "__kvcps__", "k", "v"}, "'__kvcps__' is reserved"},
      {{"delete", "__kvc_features__"}, "'__kvc_features__' is reserved"},
      {{"--timeout", "-1", "list"}, "--timeout"},
      {{"--timeout", "soon", "list"}, "--timeout: 'soon' is not a number of seconds (0 or more)"},
      {{"--timeout", "nan", "list"}, "--timeout: 'nan' is not a number of seconds"},
      {{"--timeout", "inf", "list"}, "--timeout: 'inf' is not a number of seconds"},
      {{"--timeout", "5x", "list"}, "--timeout: '5x' is not a number of seconds"},
      {{"watch", "--timeout", "nan"}, "--timeout: 'nan' is not a number of seconds"},
      {{"watch", "--timeout", "-2"}, "--timeout: '-2' is not a number of seconds"},
      {{"delete"}, "run 'kvcache help delete'"},
      {{"keys", ""}, "SUBDOMAIN: must not be empty"},
      {{"list", "extra"}, "unexpected argument 'extra'; run 'kvcache help list'"},
      {{"import"}, "FILE is required"},
      {{"set-feature", "a", "f", "x"}, "STATUS"},
      {{"set-feature", "a", "f", "2147483648"}, "STATUS"},
      {{"set-feature", "a", "f", "0x10"}, "STATUS: '0x10' is not a decimal integer"},
      {{"set-feature", "a", "f", "+5"}, "STATUS: '+5' is not a decimal integer"},
      {{"set-feature", "a", "f", "-"}, "STATUS: '-' is not a decimal integer"},
      {{"features"}, "run 'kvcache help features'"},
      {{"help", "nope"}, "nope"},
      {{"--root"}, "--root"},
      {{"--bogus", "list"}, "unknown option '--bogus'; run 'kvcache help list'"},
      {{"--bogus"}, "unknown option '--bogus'; run 'kvcache --help'"},
  };
  for (const Case& c : cases) {
    // Brackets keep empty arguments visible in a failure message: {"keys", ""} is shown as "
    // [keys] []".
    std::string shown;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    CliResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 2) << shown << "\n" << result;
    EXPECT_EQ(result.out, "") << shown;
    // This has to stop the test. With an empty err, size() - 1 wraps round to the value of npos,
    // which is also what find returns, so the one-line check below would pass.
    ASSERT_FALSE(result.err.empty()) << shown;
    // The first newline must be the last byte, which rules out both a second line and a missing
    // line end.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << shown << ": not one line\n"
                                                            << result;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(result.err.rfind("kvcache: ", 0), 0u) << shown << "\n" << result;
    EXPECT_NE(result.err.find(c.mention), std::string::npos) << shown << "\n" << result;
    // The hint about '--' only where a '-' argument follows set.
    const bool dashAfterSet = c.args.size() > 3 && c.args[0] == "set" && c.args[3][0] == '-' &&
                              c.args[3] != "--" && c.args[3] != "--stdin";
    // The comparison works both ways: the hint must appear for "set a k -x" and must be absent
    // elsewhere. In "set a k -- -x -y" the fourth argument is "--", so no hint is expected
    // although -x and -y follow. For an empty fourth argument, [0] reads the terminating zero and
    // the row counts as one without a dash.
    EXPECT_EQ(result.err.find("follows '--'") != std::string::npos, dashAfterSet) << shown;
    // All rows share one root, so once a row creates the folder, the later rows fail here too; the
    // first one reported is the cause.
    EXPECT_FALSE(kvctest::fileExists(root() + "/Orlyn")) << shown << ": the store was touched";
  }
}

// runTool is called directly because run() would put a valid --root in front of the one under
// test.
TEST_F(CliTest, AnEmptyOrOverlongRootIsAUsageError) {
  CliResult result = clitest::runTool({"--root", "", "list"});
  EXPECT_EQ(result.exitCode, 2) << result;
  EXPECT_NE(result.err.find("--root needs a folder"), std::string::npos) << result;
  // The path has 5001 characters, more than the 4096 bytes Linux allows for a path.
  CliResult tooLong = clitest::runTool({"--root", "/" + std::string(5000, 'x'), "list"});
  EXPECT_EQ(tooLong.exitCode, 2) << tooLong;
  EXPECT_NE(tooLong.err.find("the folder's path is too long"), std::string::npos) << tooLong;
}

// Checks the general help in both spellings, then each command's own help. ok() also requires exit
// 0 and an empty stderr, so help has to go to stdout.
TEST_F(CliTest, HelpDescribesEveryCommand) {
  const std::vector<std::string> commands = {"get",         "set",    "delete", "keys",
                                             "list",        "dump",   "import", "features",
                                             "set-feature", "verify", "watch",  "help"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"}}) {
    CliResult overview = ok(args);
    EXPECT_NE(overview.out.find("Usage: kvcache"), std::string::npos) << overview;
    EXPECT_NE(overview.out.find("--root DIR"), std::string::npos) << overview;
    EXPECT_NE(overview.out.find("Exit status"), std::string::npos) << overview;
    for (const std::string& command : commands) {
      // The line start, the two-space indent and the blank after the name make this match a whole
      // entry: the line for "set-feature" cannot stand in for a missing "set".
      EXPECT_NE(overview.out.find("\n  " + command + " "), std::string::npos) << command;
    }
  }
  struct Case {
    std::string command;
    std::string usage;
  };
  // "watch" and "help" are checked in the general help only and have no row here.
  const std::vector<Case> cases = {
      {"get", "Usage: kvcache get [OPTIONS] SUBDOMAIN KEY..."},
      {"set", "Usage: kvcache set [OPTIONS] SUBDOMAIN KEY [VALUE]"},
      {"delete", "Usage: kvcache delete [OPTIONS] SUBDOMAIN [KEY]"},
      {"keys", "Usage: kvcache keys [OPTIONS] SUBDOMAIN"},
      {"list", "Usage: kvcache list [OPTIONS]"},
      {"dump", "Usage: kvcache dump [OPTIONS] [SUBDOMAIN]"},
      {"import", "Usage: kvcache import [OPTIONS] FILE"},
      {"features", "Usage: kvcache features [OPTIONS] SUBDOMAIN"},
      {"set-feature", "Usage: kvcache set-feature [OPTIONS] SUBDOMAIN ID STATUS"},
      {"verify", "Usage: kvcache verify [OPTIONS]"},
  };
  // The text from "help COMMAND" is the reference for "COMMAND --help". The second form leaves out
  // required arguments: "get" alone is a usage error with exit 2, but "get --help" must exit 0.
  for (const Case& c : cases) {
    CliResult help = ok({"help", c.command});
    EXPECT_NE(help.out.find(c.usage), std::string::npos) << help;
    EXPECT_NE(help.out.find("Example"), std::string::npos) << c.command << " has no example";
    // "help get" prints the help; it does not run get.
    EXPECT_EQ(ok({c.command, "--help"}).out, help.out) << c.command;
  }
  // This also covers the commands that write, since "set --help", "delete --help" and "import
  // --help" have run by now.
  EXPECT_FALSE(kvctest::fileExists(root() + "/Orlyn")) << "help touched the store";
}

}  // namespace
