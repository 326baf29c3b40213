// Values from the command line, standard input and files: byte for byte,
// values that begin with '-', and values that cannot be stored.
#include <string>
#include <vector>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

// Each case stores its input under a key of its own (k0, k1, ...) and reads it back with get, so
// no case can see the value of another.
TEST_F(CliTest, ValuesFromStdinAndFilesAreTakenByteForByte) {
  const std::string big(200 * 1024, 'x');  // more than an argument may hold
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string input;
    // What get must print, less the newline that get adds after the value.
    std::string stored;
  };
  // Stripping takes one newline at most: "line" with two newlines keeps one, and "line" with none
  // stays whole. After "--" a dash is the value itself, whereas as the operand of --file it stands
  // for standard input.
  const std::vector<Case> cases = {
      {"stdin keeps the newline", {"--stdin"}, "line\n", "line\n"},
      {"stdin without newline", {"--stdin"}, "line", "line"},
      {"stdin strips one newline", {"--stdin", "--strip-newline"}, "line\n\n", "line\n"},
      {"strip without newline", {"--stdin", "--strip-newline"}, "line", "line"},
      {"a dash is a value", {"--", "-"}, "ignored", "-"},
      {"binary", {"--stdin"}, "\xff\x01\r\n\t", "\xff\x01\r\n\t"},
      {"big", {"--stdin"}, big, big},
      {"file", {"--file", "FILE"}, "from\na file\n", "from\na file\n"},
      {"file stripped", {"--file", "FILE", "--strip-newline"}, "text\n", "text"},
      {"file dash is stdin", {"--file", "-"}, "piped", "piped"},
      {"only white space", {"--stdin"}, " \n", " \n"},
  };
  const std::string file = root() + "/value";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string key = "k" + std::to_string(i);
    std::vector<std::string> args = {"set", "app", key};
    for (const std::string& option : c.options) args.push_back(option == "FILE" ? file : option);
    // The input goes to the file and to standard input alike, so the loop needs no branch on the
    // kind of case.
    kvctest::writeFile(file, c.input);
    ok(args, c.input);
    EXPECT_EQ(ok({"get", "app", key}).out, c.stored + "\n") << c.what;
  }
}

TEST_F(CliTest, ValuesThatBeginWithADashFollowTheDoubleDash) {
  const std::vector<std::string> values = {"-5", "-x", "-v", "--root", "--verbose", "-", "--json"};
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    // Only set needs the double dash; get names just the key, which never begins with a dash.
    ok({"set", "app", key, "--", values[i]});
    EXPECT_EQ(ok({"get", "app", key}).out, values[i] + "\n") << values[i];
  }
}

TEST_F(CliTest, ValuesThatCannotBeStoredAreRefusedBeforeTheStore) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string err;
  };
  // The NUL case passes its length, since a string built from the bare literal would end after
  // "a". With --strip-newline a lone newline leaves nothing, so it is refused as empty.
  const std::vector<Case> cases = {
      {{"set", "app", "k", ""}, "", 2, "empty values cannot be stored"},
      {{"set", "app", "k", "--stdin"}, "", 2, "empty values cannot be stored"},
      {{"set", "app", "k", "--stdin", "--strip-newline"}, "\n", 2, "empty values cannot be stored"},
      {{"set", "app", "k", "--stdin"}, std::string("a\0b", 3), 2, "cannot contain a NUL byte"},
      {{"set", "app", "k", "--file", "/nonexistent/value"},
       "",
       3,
       "cannot read '/nonexistent/value': No such file or directory"},
      {{"set", "app", "k", "--file", "/"}, "", 3, "cannot read '/'"},
  };
  for (const Case& c : cases) {
    CliResult result = run(c.args, c.input);
    EXPECT_EQ(result.exitCode, c.exitCode) << result;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result;
    // The first newline must be the last character, so the message is one line. Empty output would
    // give npos on both sides and pass here, but it fails the check above.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result;
    EXPECT_FALSE(kvctest::fileExists(root() + "/Orlyn")) << "the store was touched\n" << result;
  }
}

}  // namespace
