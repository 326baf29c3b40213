// Exact backups: sorted dumps, imports that replace, dry runs, refused
// files with plain reasons, and dumps that leave out only what they cannot
// read.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;
using Json = nlohmann::ordered_json;

// Two typed records with values chosen to show damage. 4294967295 and 65535 are the largest 32-bit
// and 16-bit unsigned numbers. FlagsLow 67305985 is 0x04030201 and FlagsHigh 134678021 is
// 0x08070605, so all eight bytes differ and a swapped byte or word would show. The flags 7 and -1
// must come back as they are, not reduced to 0 or 1, and the language is given in base64 because
// its byte is not valid UTF-8.
const char kRecords[] = R"({"prod": {
  "__radava__": {
    "productID": 7, "serialNumber": "SN-1", "displaySerialNumber": "SN 1", "scenarioKey": -1,
    "productVersion": "1.0", "platform": 2, "language": {"base64": "/w=="},
    "isEducationProduct": 7, "isPreReleaseProduct": -1, "isPointProduct": 0, "isTryAndBuy": 1,
    "isVolumeLicensed": 0, "customerID": 4294967295},
  "__asn_prod_info__": {
    "ProductIdentifier": 65535, "ProductRevision": 4294967295,
    "ProductPlatforms": {"Control": 1, "FlagsLow": 67305985, "FlagsHigh": 134678021},
    "ProductLocales": {"Control": 0, "FlagsLow": 0, "FlagsHigh": 0},
    "DefaultProductLocale": {"Control": 2, "FlagsLow": 1, "FlagsHigh": 0},
    "SeatNumber": 5,
    "ProductAttributes": {"Control": 0, "FlagsLow": 0, "FlagsHigh": 4294967295},
    "DeliveryMethods": {"Control": 65535, "FlagsLow": 0, "FlagsHigh": 1},
    "Expiration": {"ExpirationType": 3, "ExpirationValue": 99},
    "CustomerAttributes": {"Control": 0, "FlagsLow": 0, "FlagsHigh": 0},
    "CustomerIdentifier": 1, "OemIdentifier": 2, "OemRelease": 3}}})";

// A store with every kind of entry a backup must carry.
void fillAwkwardStore(CliTest& test, const std::function<void(std::vector<std::string>)>& ok) {
  (void)test;
  // Stored before "alpha", so the order in the file differs from the sorted order.
  ok({"set", "app", "zeta", "last"});
  ok({"set", "app", "alpha", "  "});            // blank
  ok({"set", "app", "nl", "\n\n"});             // blank
  ok({"set", "app", "bytes", "\xff\xfe\x80"});  // not UTF-8
  // The same subdomain gets real features just below, so a dump has to keep this key and the
  // feature list apart for an import to restore both.
  ok({"set", "app", "__features__", "a plain key of the feature list's name"});
  ok({"set-feature", "app", "on", "1"});
  ok({"set-feature", "app", "f\xff", "-3"});  // id not UTF-8
  ok({"set", "name\xff", "key\xfe", "v"});    // names not UTF-8
  // This subdomain has features but no document of its own, so a dump that walked only the
  // documents would lose it.
  ok({"set-feature", "features-only", "x", "0"});
}

// The round trip is dump, import into an empty second store, dump again. The two texts are
// compared as bytes, not as parsed JSON, so a change in order, spacing or escaping fails too.
TEST_F(CliTest, SortedDumpThenReplacingImportGivesTheSameDumpByteForByte) {
  // The lambda lends the fixture's ok() to the helper, which is a free function.
  fillAwkwardStore(*this, [this](std::vector<std::string> args) { ok(args); });
  ok({"import", "-"}, kRecords);
  const std::string dumped = ok({"dump", "--sorted"}).out;

  kvctest::TempDir copy;
  // The second store is reached through a --root of its own, so nothing left in the fixture's
  // store can make the comparison pass.
  CliResult imported =
      clitest::runTool({"--root", copy.path(), "import", "--replace", "-"}, dumped);
  ASSERT_EQ(imported.exitCode, 0) << imported;
  CliResult again = clitest::runTool({"--root", copy.path(), "dump", "--sorted"});
  ASSERT_EQ(again.exitCode, 0) << again;
  EXPECT_EQ(again.out, dumped);
  // Values, names and features are really there, not just in the text.
  EXPECT_EQ(clitest::runTool({"--root", copy.path(), "get", "app", "nl"}).out, "\n\n\n");
  // get is given the raw name bytes here, which proves that the import restored the names
  // themselves and not their escaped spelling.
  EXPECT_EQ(clitest::runTool({"--root", copy.path(), "get", "name\xff", "key\xfe"}).out, "v\n");
  EXPECT_EQ(clitest::runTool({"--root", copy.path(), "features", "app"}).out, "f\\xFF -3\non 1\n");
  // A second replacing import into the copy changes nothing.
  CliResult dry =
      clitest::runTool({"--root", copy.path(), "import", "--dry-run", "--replace", "-"}, dumped);
  EXPECT_EQ(dry.exitCode, 0) << dry;
  // A dry run prints a line for each change it would make, so empty output means that the copy
  // already equals the dump.
  EXPECT_EQ(dry.out, "") << dry;
}

// White space is easily lost when a text is stored and read back, so three fields consist of
// nothing else. In the raw string, \n and \t are JSON escapes that become real characters only
// when the tool parses them.
TEST_F(CliTest, TextsOfWhiteSpaceInTypedRecordsSurvive) {
  const std::string records = R"({"prod": {"__radava__": {"productID": 1, "serialNumber": "  ",
    "displaySerialNumber": "\n", "scenarioKey": 0, "productVersion": " \t ", "platform": 0,
    "language": "en", "isEducationProduct": 0, "isPreReleaseProduct": 0, "isPointProduct": 0,
    "isTryAndBuy": 0, "isVolumeLicensed": 0, "customerID": 0}}})";
  ok({"import", "-"}, records);
  // Json is ordered_json, whose objects compare as sequences. The fields must therefore come back
  // in this order as well as with these values.
  EXPECT_EQ(Json::parse(ok({"dump", "prod"}).out), Json::parse(records));
}

// Byte order puts "Mid" (0x4D) before "alpha" (0x61), and the name starting with 0xC3 after "zeta"
// (0x7A). A locale's collation could place the accented name elsewhere.
TEST_F(CliTest, SortedDumpOrdersNamesByteWise) {
  // Each set is a commit of its own, so the file keeps them in this order.
  for (const char* key : {"zeta", "alpha", "\xc3\xa9t\xc3\xa9", "Mid"})
    ok({"set", "app", key, "x"});
  for (const char* id : {"z", "B", "a"}) ok({"set-feature", "app", id, "1"});
  ok({"set", "Zed", "k", "v"});
  // ordered_json keeps members in the order of the text, so iterating shows the order the tool
  // wrote. The default json type sorts object keys and would hide a difference.
  const Json plain = Json::parse(ok({"dump"}).out);
  const Json sorted = Json::parse(ok({"dump", "--sorted"}).out);
  std::vector<std::string> keys, sortedKeys, features;
  for (auto it = plain["app"].begin(); it != plain["app"].end(); ++it) keys.push_back(it.key());
  for (auto it = sorted["app"].begin(); it != sorted["app"].end(); ++it) {
    sortedKeys.push_back(it.key());
  }
  for (auto it = sorted["app"]["__features__"].begin(); it != sorted["app"]["__features__"].end();
       ++it) {
    features.push_back(it.key());
  }
  // The plain dump follows the store file, with the feature list after the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "\xc3\xa9t\xc3\xa9", "Mid",
                                            "__features__"}));
  // "__features__" stays last even here. Sorted as an ordinary key it would stand between "Mid"
  // and "alpha", as '_' is 0x5F.
  EXPECT_EQ(sortedKeys, (std::vector<std::string>{"Mid", "alpha", "zeta", "\xc3\xa9t\xc3\xa9",
                                                  "__features__"}));
  EXPECT_EQ(features, (std::vector<std::string>{"B", "a", "z"}));
  // Subdomains are sorted too: "Zed" was stored last, but 'Z' (0x5A) comes before the 'a' (0x61)
  // of "app".
  EXPECT_EQ(sorted.begin().key(), "Zed");
  EXPECT_EQ(ok({"dump", "--sorted"}).out, ok({"dump", "--sorted"}).out);
}

TEST_F(CliTest, ReplacingImportMakesEachSubdomainOfTheFileExactlyAsInTheFile) {
  // One store per case: `before` lists the commands that fill it, `file` is then imported with
  // --replace, and `after` is what "app" must hold.
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> before;
    std::string file;
    std::string after;  // dump --sorted of "app" afterwards (JSON)
  };
  // The cases cover what a replacing import has to remove: keys, a whole feature list, single
  // features and a typed record. In the third case "f" goes and "g" changes from 2 to 5, so the
  // lists are not merged.
  const std::vector<Case> cases = {
      {"other keys go",
       {{"set", "app", "old", "1"}, {"set", "app", "keep", "2"}},
       R"({"app": {"keep": "2", "new": "3"}})",
       R"({"app": {"keep": "2", "new": "3"}})"},
      {"features not in the file go",
       {{"set", "app", "k", "v"}, {"set-feature", "app", "f", "1"}},
       R"({"app": {"k": "v"}})",
       R"({"app": {"k": "v"}})"},
      {"the feature list is replaced",
       {{"set", "app", "k", "v"},
        {"set-feature", "app", "f", "1"},
        {"set-feature", "app", "g", "2"}},
       R"({"app": {"k": "v", "__features__": {"g": 5}}})",
       R"({"app": {"k": "v", "__features__": {"g": 5}}})"},
      {"a typed record goes",
       {{"import", "-"}},
       R"({"app": {"k": "v"}})",
       R"({"app": {"k": "v"}})"},
      {"a plain value replaces a record",
       {{"import", "-"}},
       R"({"app": {"__radava__": "text"}})",
       R"({"app": {"__radava__": "text"}})"},
  };
  for (const Case& c : cases) {
    kvctest::TempDir store;
    // args is a copy because --root is put in front of it: {"import", "-"} becomes {"--root",
    // path, "import", "-"}.
    for (std::vector<std::string> args : c.before) {
      args.insert(args.begin(), {"--root", store.path()});
      // These records go to the standard input of each step, but only the {"import", "-"} steps
      // name it as their source.
      const std::string records = R"({"app": {"k": "v", "__radava__": {"productID": 1,
        "serialNumber": "s", "displaySerialNumber": "d", "scenarioKey": 0, "productVersion": "1",
        "platform": 0, "language": "en", "isEducationProduct": 0, "isPreReleaseProduct": 0,
        "isPointProduct": 0, "isTryAndBuy": 0, "isVolumeLicensed": 0, "customerID": 0}}})";
      ASSERT_EQ(clitest::runTool(args, records).exitCode, 0) << c.what;
    }
    // A subdomain the file does not mention, to show that --replace works per subdomain and does
    // not empty the store.
    ASSERT_EQ(clitest::runTool({"--root", store.path(), "set", "untouched", "k", "v"}).exitCode, 0);
    CliResult result =
        clitest::runTool({"--root", store.path(), "import", "--replace", "-"}, c.file);
    EXPECT_EQ(result.exitCode, 0) << c.what << "\n" << result;
    CliResult app = clitest::runTool({"--root", store.path(), "dump", "--sorted", "app"});
    EXPECT_EQ(Json::parse(app.out), Json::parse(c.after)) << c.what;
    EXPECT_EQ(clitest::runTool({"--root", store.path(), "get", "untouched", "k"}).out, "v\n")
        << c.what << ": a subdomain not in the file changed";
  }
  // Without --replace the other keys and features stay.
  ok({"set", "app", "old", "1"});
  ok({"set-feature", "app", "f", "1"});
  ok({"import", "-"}, R"({"app": {"new": "2"}})");
  // "new" is listed after "old" because it was added to the document later; sorted, it would come
  // first.
  EXPECT_EQ(ok({"keys", "app"}).out, "old\nnew\n");
  EXPECT_EQ(ok({"features", "app"}).out, "f 1\n");
}

// Both runs start from the same store, so the expected lines differ only by what --replace would
// delete.
TEST_F(CliTest, DryRunPrintsTheChangesAndWritesNothing) {
  ok({"set", "app", "same", "1"});
  ok({"set", "app", "changed", "old"});
  ok({"set", "app", "extra", "x"});
  ok({"set-feature", "app", "f", "1"});
  // The name "new\n" holds a real newline once the JSON is parsed. Printed raw it would split a
  // line of the output, so the tool shows it as \x0A.
  const std::string file =
      R"({"app": {"same": "1", "changed": "new", "added": "a", "blank": ""}, "new\n": {"k": "v"}})";
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  // "same" is not listed because its value is equal. Sets follow the order of the file, "changed"
  // before "added". With --replace the deletions of a subdomain come before its sets, and the
  // features go because the file has none for "app".
  const std::vector<Case> cases = {
      {{"--dry-run"}, "set 'app'/'changed'\nset 'app'/'added'\nset 'new\\x0A'/'k'\n"},
      {{"--dry-run", "--replace"},
       "delete 'app'/'extra'\ndelete the features of 'app'\nset 'app'/'changed'\n"
       "set 'app'/'added'\nset 'new\\x0A'/'k'\n"},
  };
  // Taken once before the loop, so a write by the first run would also fail the second comparison.
  const auto before = clitest::snapshotFolder(storeFolder());
  for (const Case& c : cases) {
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("-");
    CliResult result = run(args, file);
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_EQ(result.out, c.out) << result;
    // An empty value is skipped with a note on stderr, and the exit status is still 0.
    EXPECT_EQ(result.err, "kvcache: skipped 'app'/'blank': an empty value cannot be stored\n");
    EXPECT_EQ(clitest::snapshotFolder(storeFolder()), before) << "a dry run wrote";
  }
}

// Each refused file must give exit status 3, a single line on stderr and an unchanged store, even
// when part of the file was readable.
TEST_F(CliTest, RefusedImportFilesSayWhyInPlainWords) {
  ok({"set", "pre", "k", "v"});
  struct Case {
    std::string json;
    std::string err;  // the one stderr line
  };
  std::vector<Case> cases = {
      {R"({"a": {"k": "1"}, "a": {"k": "2"}})", "'a' appears twice"},
      {R"({"a": {"k": "1", "k": "2"}})", "'a'/'k' appears twice"},
      {R"({"a": {"__features__": {"f": 1, "f": 2}}})", "'a'/'__features__'/'f' appears twice"},
      {R"({"a": {"__radava__": {"productID": 1, "productID": 2}}})",
       "'a'/'__radava__'/'productID' appears twice"},
      {R"({"a": {"k": "1", "\u0000base64:aw==": "2"}})", "'a'/'k' appears twice"},
      {R"({"a": {"__features__": {"f": 1, "\u0000base64:Zg==": 2}}})", "appears twice"},
      {"{\"a\": {\"k\": \"v\",}}",
       "not valid JSON at line 1, column 17: syntax error while parsing object key"},
      {"{\n  \"a\": {\n    \"k\": tru\n  }\n}", "not valid JSON at line 3, column 13: "},
      {"", "not valid JSON at line 1, column 1: the input is empty"},
      {R"({"a": {"\u0000nonsense": "v"}})", "'a': a key name: a name that begins with"},
      {R"({"\u0000base64:": {"k": "v"}})", "a subdomain name: a name must be non-empty"},
      {R"({"__kvc_features__": {"k": "v"}})", "reserved for the store's own records"},
      {R"({"__KVCMeta__": {"k": "v"}})", "reserved for the store's own records"},
      // Names in messages are escaped like every name the tool prints.
      {R"({"a": {"__radava__": {"x\u001b[2J": 1}}})", "unknown field \"x\\x1B[2J\""},
      {R"({"a": {"__features__": {"f\u009b": "on"}}})", "feature \"f\\xC2\\x9B\" must have"},
      {R"({"a\n": {"k": 1}})", "'a\\x0A'/'k': a value must be"},
  };
  // Nested far deeper than a dump: refused, not a crash of the tool.
  const auto deep = [](const std::string& open, const std::string& close, size_t levels) {
    // Builds nested text around a 1: "[" and "]" with two levels give "[[1]]".
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += open;
    text += "1";
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // With 100000 levels, code that recursed once per level could exhaust the stack, so the limit of
  // 32 has to apply before such a descent.
  cases.push_back({deep("{\"a\": ", "}", 100000), "nested more than 32 levels deep"});
  // This one begins like a valid file and nests arrays where a value belongs, so the limit must
  // hold there as well as for objects from the top.
  cases.push_back({"{\"a\": {\"k\": " + deep("[", "]", 100000) + "}}", "nested more than 32"});
  const auto before = clitest::snapshotFolder(storeFolder());
  for (const Case& c : cases) {
    CliResult result = run({"import", "-"}, c.json);
    EXPECT_EQ(result.exitCode, 3) << c.json << "\n" << result;
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(result.err.rfind("kvcache: cannot import standard input: ", 0), 0u) << result;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.json << "\n" << result;
    // The JSON library puts "json.exception" in its own messages, and that tag must not reach the
    // user.
    EXPECT_EQ(result.err.find("json.exception"), std::string::npos) << result;
    // The first newline is also the last character, so stderr holds exactly one line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result;
    EXPECT_EQ(clitest::snapshotFolder(storeFolder()), before) << c.json << " changed the store";
  }
  CliResult folder = run({"import", root()});
  EXPECT_EQ(folder.err, "kvcache: cannot import '" + root() + "': Is a directory\n") << folder;
}

TEST_F(CliTest, ImportRestoresEscapedNamesAsPlainKeys) {
  ok({"import", "-"},
     R"({"\u0000base64:/w==": {"\u0000base64:X19yYWRhdmFfXw==": {"base64": "/w=="},
         "\u0000base64:a2V5": "v", "__features__": {"\u0000base64:/g==": 4}}})");
  EXPECT_EQ(ok({"get", "\xff", "__radava__"}).out, "\xff\n");
  EXPECT_EQ(ok({"get", "\xff", "key"}).out, "v\n");
  // features escapes the id and prints \xFE as text, while get above writes the raw byte of the
  // value.
  EXPECT_EQ(ok({"features", "\xff"}).out, "\\xFE 4\n");
}

// The listing skips a damaged store file; the dump names it rather than
// giving a backup without it and exit status 0, and leaves it in place.
TEST_F(CliTest, ADumpNamesAStoreFileTheListingSkips) {
  ok({"set", "app", "k", "v"});
  ok({"set", "other", "k", "v"});
  // The file that belongs to "other", as the message expected below confirms.
  const std::string damaged = storePath("b3RoZXI=.kvc");
  kvctest::writeFile(damaged, "<broken");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump"}, std::vector<std::string>{"dump", "--sorted"}}) {
    CliResult result = run(args);
    // The readable part is still printed, so the exit status of 1 is what tells a script that the
    // backup is incomplete.
    EXPECT_EQ(result.exitCode, 1) << result;
    EXPECT_EQ(Json::parse(result.out), Json::parse(R"({"app": {"k": "v"}})")) << result;
    EXPECT_EQ(result.err,
              "kvcache: left out of the dump: 'other': its store file cannot be read ('kvcache "
              "verify' says why)\n")
        << result;
    EXPECT_EQ(kvctest::readFile(damaged), "<broken");
  }
}

TEST_F(CliTest, ADumpLeavesOutOnlyWhatItCannotReadAndSaysSo) {
  ok({"set", "app", "k", "v"});
  ok({"set-feature", "app", "f", "1"});
  ok({"set", "other", "k", "v"});
  // A second link makes the features document one that is never opened.
  const std::string features = storePath("X19rdmNfZmVhdHVyZXNfXw==.kvc");
  // link() makes a hard link, which needs both names on one file system; root() gives a place for
  // the second name on the store's own.
  ASSERT_EQ(::link(features.c_str(), (root() + "/second-link").c_str()), 0);
  CliResult result = run({"dump"});
  EXPECT_EQ(result.exitCode, 1) << result;
  // Only the feature list is missing. The documents of both subdomains are still dumped in full.
  EXPECT_EQ(Json::parse(result.out), Json::parse(R"({"app": {"k": "v"}, "other": {"k": "v"}})"))
      << result;
  EXPECT_NE(result.err.find("kvcache: left out of the dump: 'app'/'__features__': status 0x30C"),
            std::string::npos)
      << result;
  // An import must not build on a subdomain it cannot read whole.
  const auto before = clitest::snapshotFolder(storeFolder());
  // The file names just one key, but --replace would also drop the features of "app", and those
  // cannot be read. The import is refused before anything is written.
  CliResult imported = run({"import", "--replace", "-"}, R"({"app": {"k": "w"}})");
  EXPECT_EQ(imported.exitCode, 3) << imported;
  EXPECT_EQ(clitest::snapshotFolder(storeFolder()), before);
}

}  // namespace
