// The plain commands end to end, through the built binary: exit status,
// stdout and stderr of get, set, delete, keys, list, features, set-feature,
// --version, --root and -v.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "api/KVCacheSessionInterface.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

// Builds the whole stderr line of a failed command. The text in brackets comes from the library,
// so rewording it does not break the tests, while the hexadecimal number is written out by the
// caller, so a renumbered status does.
std::string failureLine(const std::string& what, KVCacheStatus status, const char* hex) {
  return "kvcache: cannot " + what + ": status " + hex + " (" + KVCacheStatusText(status) + ")\n";
}

TEST_F(CliTest, SetThenGetPrintsTheValueAndANewline) {
  CliResult set = ok({"set", "app", "color", "blue"});
  EXPECT_EQ(set.out, "");
  // The tool finds the document of "app" in this file, so the check ties --root to the place on
  // disk and not just to what get prints.
  EXPECT_TRUE(kvctest::fileExists(storePath("YXBw.kvc"))) << "the store lives under --root";
  EXPECT_EQ(ok({"get", "app", "color"}).out, "blue\n");
  ok({"set", "app", "color", "green"});
  EXPECT_EQ(ok({"get", "app", "color"}).out, "green\n");
}

TEST_F(CliTest, GetPrintsValueBytesUnchanged) {
  // Markup, entities and control characters must come back as they went in, not escaped or
  // unescaped once too often. The literal with \x9f is split before "e" because a hexadecimal
  // escape takes in every hex digit that follows, and "e" is one.
  const std::vector<std::string> values = {"  two  spaces  ",
                                           "<a href=\"x\">&amp;</a>",
                                           "tab\tline\nreturn\r\x01",
                                           "gr\xc3\xbc\xc3\x9f"
                                           "e",
                                           "\xff\xfe not UTF-8",
                                           "&#x41;",
                                           "-starts-with-dash"};
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    // "--" ends the options. Without it "-starts-with-dash" would be read as an option and not as
    // the value.
    ok({"set", "app", key, "--", values[i]});
    // get adds one newline of its own, so a value that ended in a newline would show two.
    EXPECT_EQ(ok({"get", "app", key}).out, values[i] + "\n") << "value #" << i;
  }
}

// The whole of stderr is compared, so extra lines from the library fail the test as well as a
// wrong message.
TEST_F(CliTest, FailuresNameOperationSubdomainKeyAndStatus) {
  ok({"set", "app", "color", "blue"});
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  // In the case that reads "color" and "missing", the first key exists, yet stdout must stay
  // empty: get prints nothing unless all the keys can be read. The last case shows that a newline
  // in a name is escaped, which keeps the message on one line.
  const std::vector<Case> cases = {
      {{"get", "nosub", "k"},
       1,
       failureLine("read 'nosub'/'k'", KVC_STATUS_NO_STORE_FILE, "0x301")},
      {{"get", "app", "missing"},
       1,
       failureLine("read 'app'/'missing'", KVC_STATUS_NOT_FOUND, "0x207")},
      {{"keys", "nosub"},
       1,
       failureLine("list the keys of 'nosub'", KVC_STATUS_NO_STORE_FILE, "0x301")},
      {{"delete", "app", "missing"},
       1,
       failureLine("delete 'app'/'missing'", KVC_STATUS_NOT_FOUND, "0x207")},
      {{"delete", "nosub"}, 1, failureLine("delete 'nosub'", KVC_STATUS_NO_STORE_FILE, "0x301")},
      {{"features", "nosub"},
       1,
       failureLine("read the features of 'nosub'", KVC_STATUS_NO_STORE_FILE, "0x301")},
      {{"get", "app", "color", "missing"},
       1,
       failureLine("read 'app'/'missing'", KVC_STATUS_NOT_FOUND, "0x207")},
      {{"get", "line\nbreak", "k"},
       1,
       failureLine("read 'line\\x0Abreak'/'k'", KVC_STATUS_NO_STORE_FILE, "0x301")},
  };
  for (const Case& c : cases) {
    CliResult result = run(c.args);
    // Printing args[1] relies on every case having at least two arguments.
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << c.args[1] << "\n" << result;
    EXPECT_EQ(result.err, c.err) << result;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(ok({"get", "app", "color"}).out, "blue\n") << "failed commands changed the store";
}

TEST_F(CliTest, AnUnusableStoreFileFailsReadsNamingThePathAndTheReasonUntilASetReplacesIt) {
  ok({"set", "other", "k", "v"});
  // A folder where the store file of "app" belongs cannot be opened.
  ASSERT_EQ(::mkdir(storePath("YXBw.kvc").c_str(), 0755), 0);
  // The same unusable file gives two exit codes: 3 when a single value is read, 1 when the keys
  // are listed or the subdomain is dumped.
  struct Case {
    std::vector<std::string> args;
    int exitCode;  // 3: a failure; 1: a subdomain that cannot be read
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"get", "app", "k"},
       3,
       failureLine("read 'app'/'k'", KVC_STATUS_OPEN_OR_LOCK_FAILED, "0x30C")},
      {{"keys", "app"},
       1,
       failureLine("list the keys of 'app'", KVC_STATUS_OPEN_OR_LOCK_FAILED, "0x30C")},
      {{"dump", "app"}, 1, failureLine("dump 'app'", KVC_STATUS_OPEN_OR_LOCK_FAILED, "0x30C")},
  };
  for (const Case& c : cases) {
    CliResult result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result;
    // The failure line must come first; what follows it is checked as `detail`. The cut is limited
    // with std::min because substr throws when it starts past the end, as it would if stderr were
    // shorter than expected.
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result;
    // Without -v the library's own lines name the file and the reason.
    const std::string detail = result.err.substr(std::min(c.err.size(), result.err.size()));
    EXPECT_NE(detail.find(storePath("YXBw.kvc")), std::string::npos) << result;
    EXPECT_NE(detail.find("Is a directory"), std::string::npos) << result;
    EXPECT_NE(detail.find("cannot be used: it is an empty folder; the next commit of its "
                          "subdomain removes it"),
              std::string::npos)
        << result;
    // Without -v the library's lines are shown without their "ERROR:" prefix.
    EXPECT_EQ(detail.find("ERROR:"), std::string::npos) << result;
  }
  // With -v the same line comes once, as a levelled log line.
  CliResult verbose = run({"-v", "get", "app", "k"});
  EXPECT_NE(verbose.err.find("kvcache: [error] Couldn't open"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.err.find("ERROR:"), std::string::npos) << verbose;
  const std::string reason = "Is a directory";
  // The first hit must exist before the second search: npos + 1 is 0, so that search would start
  // over from the beginning.
  const size_t first = verbose.err.find(reason);
  ASSERT_NE(first, std::string::npos) << verbose;
  EXPECT_EQ(verbose.err.find(reason, first + 1), std::string::npos) << "reported twice\n"
                                                                    << verbose;
  // The next commit of the subdomain replaces the entry.
  ok({"set", "app", "k", "v"});
  // The set above succeeded although a folder stood at the file's place, so a commit repairs what
  // a read only reports.
  EXPECT_EQ(ok({"get", "app", "k"}).out, "v\n");
}

// The path runs through a regular file, so no folder can be made below it, whatever the
// permissions are. The system reports this as "Not a directory".
TEST_F(CliTest, AStoreFolderThatCannotBeMadeIsNamedWithItsReason) {
  // A file where a folder of the store's path belongs.
  kvctest::writeFile(root() + "/file", "x");
  CliResult result = clitest::runTool({"--root", root() + "/file/below", "set", "a", "k", "v"});
  EXPECT_EQ(result.exitCode, 3) << result;
  EXPECT_NE(result.err.find(root() + "/file"), std::string::npos) << result;
  EXPECT_NE(result.err.find("Not a directory"), std::string::npos) << result;
}

TEST_F(CliTest, DeleteKeyRemovesOnlyThatKey) {
  ok({"set", "app", "a", "1"});
  ok({"set", "app", "b", "2"});
  ok({"delete", "app", "a"});
  // keys and get are both asked, so a key that is hidden from the list but still readable would be
  // noticed.
  EXPECT_EQ(ok({"keys", "app"}).out, "b\n");
  EXPECT_EQ(run({"get", "app", "a"}).exitCode, 1);
  EXPECT_EQ(ok({"get", "app", "b"}).out, "2\n");
}

// Features are kept apart from the subdomain's document, so a delete has two places to clear.
// "keep" has entries in both and must lose neither.
TEST_F(CliTest, DeleteSubdomainRemovesItsDocumentAndFeatures) {
  ok({"set", "app", "a", "1"});
  ok({"set-feature", "app", "f", "1"});
  ok({"set-feature", "keep", "g", "2"});
  ok({"set", "keep", "k", "v"});
  ok({"delete", "app"});
  EXPECT_FALSE(kvctest::fileExists(storePath("YXBw.kvc")));
  EXPECT_EQ(ok({"list"}).out, "keep\n");
  EXPECT_EQ(run({"get", "app", "a"}).exitCode, 1);
  EXPECT_EQ(run({"features", "app"}).exitCode, 1);
  EXPECT_EQ(ok({"features", "keep"}).out, "g 2\n");

  // A subdomain that has features and no document of its own.
  ok({"set-feature", "only", "f", "3"});
  // This succeeds without a store file for "only". Deleting a subdomain that has neither a
  // document nor features fails with 0x301, as the failure cases above show.
  ok({"delete", "only"});
  EXPECT_EQ(ok({"list"}).out, "keep\n");
}

TEST_F(CliTest, KeysComeInDocumentOrder) {
  // Each set is its own commit, so later keys are appended to the file.
  for (const char* key : {"zeta", "alpha", "mid"}) ok({"set", "app", key, "x"});
  // This order is neither sorted nor reversed, so it can only come from the document.
  EXPECT_EQ(ok({"keys", "app"}).out, "zeta\nalpha\nmid\n");
}

TEST_F(CliTest, ListIsSortedByteWise) {
  for (const char* subdomain : {"b", "a", "_x", "Z"}) ok({"set", subdomain, "k", "v"});
  ok({"set-feature", "features-only", "f", "1"});
  // By bytes 'Z' is 0x5A, '_' is 0x5F and 'a' is 0x61. The subdomain that has only features is
  // listed too, in its sorted place.
  EXPECT_EQ(ok({"list"}).out, "Z\n_x\na\nb\nfeatures-only\n");
}

TEST_F(CliTest, FeaturesListInOrderAndSetFeatureReplacesAStatus) {
  ok({"set-feature", "app", "f1", "1"});
  ok({"set-feature", "app", "f2", "-5"});
  ok({"set-feature", "app", "f1", "2147483647"});
  ok({"set-feature", "app", "f3", "010"});  // decimal, not octal
  ok({"set-feature", "app", "f4", "-2147483648"});
  // Setting f1 again changed its status but not its place at the front. The values of f1 and f4
  // are the limits of a signed 32-bit integer, and "010" reads as 10, where octal would give 8.
  EXPECT_EQ(ok({"features", "app"}).out, "f1 2147483647\nf2 -5\nf3 10\nf4 -2147483648\n");
}

TEST_F(CliTest, VerboseWritesLogLinesWithTheirLevel) {
  ok({"set", "app", "k", "v"});
  // The run without -v gives the reference: -v may add lines before the failure line but must not
  // change it.
  CliResult quiet = run({"get", "nosub", "k"});
  EXPECT_EQ(quiet.err, failureLine("read 'nosub'/'k'", KVC_STATUS_NO_STORE_FILE, "0x301"));

  CliResult verbose = run({"-v", "get", "nosub", "k"});
  EXPECT_EQ(verbose.exitCode, 1);
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits stderr at each newline: "a\nb\n" gives "a" and "b". Text after the last newline would
  // be dropped.
  for (size_t end; (end = verbose.err.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(verbose.err.substr(start, end - start));
  }
  // At least one log line and the failure line. The loop below would otherwise check nothing and
  // pass.
  ASSERT_GE(lines.size(), 2u) << verbose;
  EXPECT_EQ(lines.back() + "\n", quiet.err);
  // Leaves out the last line, which is the failure message and has no level.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    bool levelled = line.rfind("kvcache: [info] ", 0) == 0 ||
                    line.rfind("kvcache: [warning] ", 0) == 0 ||
                    line.rfind("kvcache: [error] ", 0) == 0;
    EXPECT_TRUE(levelled) << line;
    // The level is shown once, not again by the text's own prefix.
    EXPECT_EQ(line.find("Warn:"), std::string::npos) << line;
    EXPECT_EQ(line.find("ERROR:"), std::string::npos) << line;
  }
  EXPECT_NE(verbose.err.find("kvcache: [info] No cache doc found with name:"), std::string::npos)
      << verbose;
}

TEST_F(CliTest, VersionPrintsTheLibraryBanner) {
  EXPECT_EQ(ok({"--version"}).out, "KVCache 1.0 Release (build 1.0.3.1)\n");
}

TEST_F(CliTest, OneVersionServesTheBannerPkgConfigTheCMakePackageAndThePackages) {
  // The build folder comes from the environment, and the test fails at once when it is not set.
  const char* build = std::getenv("KVCACHE_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string source = clitest::cacheEntry("KVCache_SOURCE_DIR:STATIC");
  const std::string project = kvctest::readFile(source + "/CMakeLists.txt");
  // The version is what stands between this marker and the next space. The project() call must
  // therefore keep the version on the marker's line with a space after it.
  const std::string marker = "project(KVCache VERSION ";
  const size_t start = project.find(marker);
  ASSERT_NE(start, std::string::npos);
  const std::string version = project.substr(
      start + marker.size(), project.find(' ', start + marker.size()) - (start + marker.size()));
  // An empty version would make the searches below look for much less than they should.
  ASSERT_FALSE(version.empty());
  const std::string banner = ok({"--version"}).out;
  // With version 1.0.3 this looks for "(build 1.0.3.", so a fourth number may follow. The next
  // check cuts the version at its last dot and looks for "KVCache 1.0 ".
  EXPECT_NE(banner.find("(build " + version + "."), std::string::npos) << banner;
  EXPECT_NE(banner.find("KVCache " + version.substr(0, version.rfind('.')) + " "),
            std::string::npos)
      << banner;
  struct Place {
    std::string file;
    std::string text;
  };
  const std::vector<Place> places = {
      {"/src/api/kvcache.pc", "Version: " + version + "\n"},
      {"/src/api/KVCacheConfigVersion.cmake", "set(PACKAGE_VERSION \"" + version + "\")"},
      {"/CPackConfig.cmake", "set(CPACK_PACKAGE_VERSION \"" + version + "\")"},
  };
  for (const Place& place : places) {
    // These files are generated in the build folder, so a build configured before a version change
    // would show the old number here.
    const std::string text = kvctest::readFile(std::string(build) + place.file);
    EXPECT_NE(text.find(place.text), std::string::npos) << place.file;
  }
}

TEST_F(CliTest, RootSeparatesStores) {
  kvctest::TempDir other;
  ok({"set", "app", "k", "here"});
  // The same names under another root must not be found, which shows that the stores share
  // nothing.
  CliResult elsewhere = clitest::runTool({"--root", other.path(), "get", "app", "k"});
  EXPECT_EQ(elsewhere.exitCode, 1) << elsewhere;
  // Global options may also follow the command.
  CliResult after = clitest::runTool({"get", "app", "k", "--root", root()});
  EXPECT_EQ(after.exitCode, 0) << after;
  EXPECT_EQ(after.out, "here\n");
}

}  // namespace
