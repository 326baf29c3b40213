// The man page and the README describe every command and option the tool
// has, and the man page has the sections people look for.
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "CliRunner.h"

namespace {

using clitest::CliTest;

// roff writes a '-' that must stay one as "\-".
std::string inRoff(const std::string& text) {
  // Each '-' grows to two characters and all else is copied, so "set-feature" becomes
  // "set\-feature" and "--dry-run" becomes "\-\-dry\-run".
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The long options ("--name") in a help text.
std::set<std::string> longOptions(const std::string& help) {
  std::set<std::string> options;
  // The search resumes two characters after each hit, so an option that occurs twice is met twice
  // and the set merges it.
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    // The name ends at the first character that is neither alphanumeric nor '-', so "--root,"
    // gives "--root". The cast is needed because isalnum is undefined for a negative char.
    while (end < help.size() &&
           (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) {
      ++end;
    }
    // A "--" with no name after it leaves end at at + 2 and is dropped.
    if (end > at + 2) options.insert(help.substr(at, end - at));
  }
  return options;
}

TEST_F(CliTest, TheManPageAndTheReadmeDescribeEveryCommandAndOption) {
  const std::string source = clitest::cacheEntry("KVCache_SOURCE_DIR:STATIC");
  const std::string man = kvctest::readFile(source + "/tools/kvcache.1");
  const std::string readme = kvctest::readFile(source + "/README.md");
  for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH COMMANDS", ".SH EXIT STATUS",
                              ".SH EXAMPLES", ".SH FILES", ".SH SEE ALSO"}) {
    // The line breaks on both sides make the heading match as a whole line, not as part of a
    // longer one.
    EXPECT_NE(man.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  const std::vector<std::string> commands = {"get",         "set",    "delete", "keys",
                                             "list",        "dump",   "import", "features",
                                             "set-feature", "verify", "watch",  "help"};
  std::set<std::string> options = longOptions(ok({"--help"}).out);
  for (const std::string& command : commands) {
    EXPECT_NE(man.find(inRoff(command)), std::string::npos) << command;
    // There is no closing backtick in the search, so a command shown with its arguments, as in
    // "`get app k`", counts too.
    EXPECT_NE(readme.find("`" + command), std::string::npos) << command;
    for (const std::string& option : longOptions(ok({"help", command}).out)) options.insert(option);
  }
  // If the help pages stopped yielding command options, the loop below would have fewer names to
  // check and could still pass; this line fails instead.
  EXPECT_GE(options.count("--dry-run"), 1u) << "the help lists no command options";
  for (const std::string& option : options) {
    EXPECT_NE(man.find(inRoff(option)), std::string::npos) << option << " is not in the man page";
    EXPECT_NE(readme.find(option), std::string::npos) << option << " is not in the README";
  }
}

}  // namespace
