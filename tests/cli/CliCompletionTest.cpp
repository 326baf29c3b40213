// Shell completion: the bash script completes commands, options and the
// store's subdomains, keys and feature ids; the zsh script parses and its
// helpers read the store; both are installed.
#include <cstdlib>
#include <string>
#include <vector>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

// Takes the scripts from the source tree, so these tests need no installation.
std::string completionFile(const std::string& name) {
  return clitest::cacheEntry("KVCache_SOURCE_DIR:STATIC") + "/tools/completion/" + name;
}

// What bash offers for the words typed so far (the last one is the word
// being completed), one candidate per line.
std::string bashCompletes(const std::vector<std::string>& words) {
  // With bash -c, the word after the script becomes $0 and the completion file $1. After the
  // shift, "$@" holds just the typed words, and the index of the last one is their count minus 1:
  // for the tool, "get" and "ap" COMP_CWORD is 2. An error while sourcing shows on stderr.
  std::vector<std::string> args = {
      "-c",
      "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _kvcache; "
      "printf '%s\\n' \"${COMPREPLY[@]}\"",
      "bash", completionFile("kvcache.bash")};
  args.insert(args.end(), words.begin(), words.end());
  CliResult result = clitest::runProgram("bash", args);
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.err, "") << result;
  // printf prints its format once even for an empty array, so a lone newline means that nothing
  // was offered.
  return result.out == "\n" ? "" : result.out;
}

TEST_F(CliTest, BashCompletesCommandsOptionsAndNamesFromTheStore) {
  ok({"set", "app", "color", "blue"});
  ok({"set", "app", "size", "9"});
  ok({"set", "apple pie", "k", "v"});
  ok({"set", "other", "k", "v"});
  ok({"set-feature", "app", "dark", "1"});
  const std::string tool = clitest::toolPath();
  struct Case {
    std::vector<std::string> words;
    std::string offered;
  };
  // Spaces in names are offered escaped, as the shell would need them typed. When bash has split
  // --root=DIR at "=", only the word after it is completed, so the offer is the bare path; as one
  // word, the offer must repeat "--root=" because it replaces the whole word. The value of a set
  // is never suggested, hence the empty offer after its key.
  const std::vector<Case> cases = {
      {{"se"}, "set\nset-feature\n"},
      {{"--ver"}, "--verbose\n--version\n"},
      {{"--root", root(), "get", "ap"}, "app\napple\\ pie\n"},
      {{"--root", root(), "get", "app", ""}, "color\nsize\n"},
      {{"--root", root(), "get", "app", "color", "s"}, "size\n"},
      {{"--root", root(), "delete", "o"}, "other\n"},
      {{"--root", root(), "set", "app", "c"}, "color\n"},
      {{"--root", root(), "set", "app", "color", ""}, ""},
      {{"--root", root(), "set-feature", "app", ""}, "dark\n"},
      {{"--root", root(), "keys", "--n"}, "--null\n"},
      {{"--root", root(), "import", "--d"}, "--dry-run\n"},
      {{"--root", root(), "dump", "--s"}, "--sorted\n"},
      {{"--root", root(), "set", "app", "k", "--st"}, "--stdin\n--strip-newline\n"},
      {{"help", "ver"}, "verify\n"},
      {{"wa"}, "watch\n"},
      {{"--root", root(), "watch", "--o"}, "--once\n"},
      {{"--root", root(), "watch", "app", "o"}, "other\n"},
      // Another root: another store.
      {{"--root", root() + "/none", "get", ""}, ""},
      // --root=DIR as bash splits it ("=" is a word break), and as one word.
      {{"--root", "=", root(), "get", "ap"}, "app\napple\\ pie\n"},
      {{"--root=" + root(), "get", "ap"}, "app\napple\\ pie\n"},
      {{"--timeout", "=", "3", "--root", "=", root(), "keys", ""}, "app\napple\\ pie\nother\n"},
      {{"--root", "=", root() + "/none", "list", "--n"}, "--null\n"},
      {{"--root", "=", root() + "/Orl"}, root() + "/Orlyn\n"},
      {{"--root=" + root() + "/Orl"}, "--root=" + root() + "/Orlyn\n"},
      {{"--root", "=", root() + "/none", "get", ""}, ""},
  };
  for (const Case& c : cases) {
    // Word 0 is the command itself, here the path of the built tool.
    std::vector<std::string> words = {tool};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::string shown;
    for (const std::string& word : c.words) shown += " [" + word + "]";
    EXPECT_EQ(bashCompletes(words), c.offered) << shown;
  }
  // Several cases complete against a root that does not exist, and pressing Tab must not bring it
  // into being.
  EXPECT_FALSE(kvctest::fileExists(root() + "/none")) << "completion created a store";
}

TEST_F(CliTest, TheZshCompletionParsesAndReadsTheStore) {
  // Running a trivial command tells whether zsh is there; without it the test is skipped, not
  // failed.
  if (clitest::runProgram("zsh", {"-c", "true"}).exitCode != 0) {
    GTEST_SKIP() << "zsh is not installed (scripts/install-deps.sh installs it)";
  }
  // -n makes zsh parse the file without running it, so this finds syntax errors only.
  CliResult result = clitest::runProgram("zsh", {"-n", completionFile("_kvcache")});
  EXPECT_EQ(result.exitCode, 0) << result;

  // The helpers that read the store, with the completion system's own
  // functions replaced by ones that print what they are given.
  ok({"set", "app", "color", "blue"});
  ok({"set", "two words", "k", "v"});
  ok({"set-feature", "app", "dark", "1"});
  // The stub _describe takes its last argument as the name of an array, which the (P) flag looks
  // up, and prints one entry per line. The words and `line` are set by hand because no completion
  // is in progress; line=(app) names the subdomain for the keys and features.
  const std::string script =
      "_arguments() { return 1 }; _describe() { print -rl -- ${(P)${@[-1]}} }\n"
      "source \"$1\"\n"
      "_kvcache_words=(\"$2\" --root \"$3\" get); line=(app)\n"
      "_kvcache_subdomains; _kvcache_keys; _kvcache_features\n";
  CliResult helpers = clitest::runProgram(
      "zsh", {"-c", script, "zsh", completionFile("_kvcache"), clitest::toolPath(), root()});
  EXPECT_EQ(helpers.exitCode, 0) << helpers;
  // The three helpers print in the order they are called: two subdomains, one key, one feature id.
  // "two words" stays one entry.
  EXPECT_EQ(helpers.out, "app\ntwo words\ncolor\ndark\n") << helpers;
}

TEST_F(CliTest, InstallPutsTheCompletionWhereTheShellsLook) {
  const std::string cmake = clitest::cacheEntry("CMAKE_COMMAND:INTERNAL");
  const char* build = std::getenv("KVCACHE_BUILD_DIR");
  // The pointer goes into a list of strings below, and a std::string must not be built from null.
  ASSERT_NE(build, nullptr);
  CliResult installed =
      clitest::runProgram(cmake, {"--install", build, "--prefix", root() + "/prefix"});
  ASSERT_EQ(installed.exitCode, 0) << installed;
  // Comparing contents also catches an outdated or altered copy, which a check that the file
  // exists would miss.
  EXPECT_EQ(kvctest::readFile(root() + "/prefix/share/bash-completion/completions/kvcache"),
            kvctest::readFile(completionFile("kvcache.bash")));
  EXPECT_EQ(kvctest::readFile(root() + "/prefix/share/zsh/site-functions/_kvcache"),
            kvctest::readFile(completionFile("_kvcache")));
  EXPECT_TRUE(kvctest::fileExists(root() + "/prefix/share/man/man1/kvcache.1"));
}

}  // namespace
