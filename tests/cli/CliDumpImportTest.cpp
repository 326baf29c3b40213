// dump and import end to end: byte-exact round trips of awkward values,
// the typed records, and imports that are refused as a whole.
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "api/KVCacheSessionInterface.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;
using Json = nlohmann::json;

// One round-trip value: name only labels failures, while the key in the store comes from the
// value's index.
struct AwkwardValue {
  const char* name;
  std::string bytes;
  bool utf8;  // written as a JSON string (else as {"base64": ...})
};

const std::vector<AwkwardValue>& awkwardValues() {
  // Keys are "v" plus the index here, so "spaces" is v0 and "markup" is v1. The "utf8" literal is
  // split before its 'e' because a \x escape takes as many hex digits as follow: "\x9fe" would be
  // read as one escape.
  static const std::vector<AwkwardValue> values = {
      {"spaces", "  two  spaces  and trailing ", true},
      {"markup", "<a href=\"x\">&amp;</a> ]]> '\"", true},
      {"controls", std::string("tab\tline\nreturn\r\x01\x1f\x7f end"), true},
      {"utf8",
       "gr\xc3\xbc\xc3\x9f"
       "e \xe2\x9c\x93 \xe6\x97\xa5\xf0\x9f\x98\x80",
       true},
      {"char reference", "&#x41;", true},
      {"entities", "&lt;&amp;&#65;", true},
      {"invalid utf8", "\xff\xfe\x80 bytes", false},
      {"lone continuation", "a\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"truncated sequence", "\xe2\x9c", false},
  };
  return values;
}

TEST_F(CliTest, DumpThenImportReproducesEveryValueByteForByte) {
  const auto& values = awkwardValues();
  for (size_t i = 0; i < values.size(); ++i) {
    ok({"set", "awk", "v" + std::to_string(i), "--", values[i].bytes});
  }
  ok({"set", "plain", "k", "v"});
  ok({"set-feature", "awk", "flag", "-7"});
  const std::string dumped = ok({"dump"}).out;

  // The parser throws on malformed JSON and on invalid UTF-8, so a raw byte such as 0xff in the
  // output would already fail the test here.
  Json dump = Json::parse(dumped);
  for (size_t i = 0; i < values.size(); ++i) {
    // On this non-const object operator[] inserts null for a key that is absent. Null is neither a
    // string nor an object, so a value left out of the dump fails either branch below.
    const Json& form = dump["awk"]["v" + std::to_string(i)];
    if (values[i].utf8) {
      EXPECT_TRUE(form.is_string()) << values[i].name << ": " << form;
    } else {
      // The size check rules out further members beside "base64".
      EXPECT_TRUE(form.is_object() && form.size() == 1 && form.contains("base64"))
          << values[i].name << ": " << form;
    }
  }
  // The feature was set from the text "-7" but is dumped as a number, under the subdomain's
  // reserved "__features__" key.
  EXPECT_EQ(dump["awk"]["__features__"], Json::parse(R"({"flag": -7})"));

  kvctest::TempDir copy;
  // The copy starts as an empty root of its own, so whatever is read from it below can only have
  // come from the dumped text, which import takes from standard input.
  CliResult imported = clitest::runTool({"--root", copy.path(), "import", "-"}, dumped);
  ASSERT_EQ(imported.exitCode, 0) << imported;
  for (size_t i = 0; i < values.size(); ++i) {
    CliResult got =
        clitest::runTool({"--root", copy.path(), "get", "awk", "v" + std::to_string(i)});
    EXPECT_EQ(got.exitCode, 0) << got;
    // get ends its output with one line break of its own, which has to be added to the stored
    // bytes for an exact comparison.
    EXPECT_EQ(got.out, values[i].bytes + "\n") << values[i].name;
  }
  // Same content; key order may differ, since one commit appends the keys
  // that are new to a subdomain in byte-wise order of their ids.
  EXPECT_EQ(Json::parse(clitest::runTool({"--root", copy.path(), "dump"}).out), dump);
}

// One subdomain with a plain key, both typed records and features. Many numbers sit at a limit:
// 65535 for 16 bits, 4294967295 for unsigned 32 bits, -2147483648 for signed 32 bits. The flags 0
// and 1 are joined by 7 and -1, so a record that squeezed them to true or false would not come
// back equal.
const char kRecords[] = R"({
  "prod": {
    "name": "x",
    "__radava__": {
      "productID": 7, "serialNumber": "SN-1", "displaySerialNumber": "SN 1", "scenarioKey": -1,
      "productVersion": "1.0", "platform": 2, "language": {"base64": "/w=="},
      "isEducationProduct": 7, "isPreReleaseProduct": -1, "isPointProduct": 0, "isTryAndBuy": 1,
      "isVolumeLicensed": 0, "customerID": 4294967295
    },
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
      "CustomerIdentifier": 1, "OemIdentifier": 2, "OemRelease": 3
    },
    "__features__": {"f1": 1, "f2": -2147483648}
  }
})";

TEST_F(CliTest, ImportWritesRealTypedRecordsAndDumpReadsThemBack) {
  ok({"import", "-"}, kRecords);

  // The records are stored as records, not as text values.
  KVCacheSessionRef session = nullptr;
  // The tool's process has ended by now, and this session runs in the test's own process, so it
  // sees what the import left in the store and nothing the tool held in memory.
  ASSERT_EQ(KVCacheCreateSession(1, &session), KVC_STATUS_OK);
  KVCRadavaData radava;
  std::memset(&radava, 0, sizeof radava);
  ASSERT_EQ(KVCacheGetRadavaData(session, "prod", &radava), KVC_STATUS_OK);
  EXPECT_EQ(radava.productID, 7);
  EXPECT_STREQ(radava.displaySerialNumber, "SN 1");
  // The language was given as base64 because the single byte 0xff is not valid UTF-8 and cannot
  // stand in a JSON string.
  EXPECT_STREQ(radava.language, "\xff");
  EXPECT_EQ(radava.isPreReleaseProduct, -1);
  EXPECT_EQ(radava.customerID, 4294967295u);
  // This comes after the last look at the record's strings and before the session is closed, since
  // the call takes that session.
  KVCacheFreeRadavaData(session, &radava);
  asnInst_InstallerProductInfo info;
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(KVCacheGetASNRadavaData(session, "prod", &info), KVC_STATUS_OK);
  EXPECT_EQ(info.ProductIdentifier, 65535);
  // FlagsLow fills the first four bytes and FlagsHigh the last four, lowest byte first: 67305985
  // is 0x04030201 and gives 1, 2, 3, 4, and 134678021 is 0x08070605 and gives 5, 6, 7, 8. Swapped
  // halves or another byte order would show here.
  const uint8_t platforms[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(info.ProductPlatforms.FlagBytes, platforms, 8), 0);
  EXPECT_EQ(info.DeliveryMethods.Control, 65535);
  EXPECT_EQ(info.Expiration.ExpirationValue, 99u);
  int32_t status = 0;
  // The lower limit of int32_t checks that the sign and the full width survive on the way from
  // JSON to the store.
  ASSERT_EQ(KVCacheGetFeatureStatus(session, "prod", "f2", &status), KVC_STATUS_OK);
  EXPECT_EQ(status, INT32_MIN);
  KVCacheCloseSession(session, false);

  const std::string dumped = ok({"dump", "prod"}).out;
  // Both sides are parsed first, so layout and key order do not matter in this comparison.
  EXPECT_EQ(Json::parse(dumped), Json::parse(kRecords));
  kvctest::TempDir copy;
  ASSERT_EQ(clitest::runTool({"--root", copy.path(), "import", "-"}, dumped).exitCode, 0);
  // A dump of the copy must repeat the first dump as text, so here order and layout count as well.
  EXPECT_EQ(clitest::runTool({"--root", copy.path(), "dump"}).out, dumped);
}

// The reserved names are ordinary keys as long as text is stored under them: dump writes a string,
// not an object, and import turns that string back into a plain value. No feature is set here, so
// nothing else claims "__features__".
TEST_F(CliTest, PlainValuesUnderRecordKeysStayPlainValues) {
  ok({"set", "app", "__radava__", "just text"});
  ok({"set", "app", "__features__", "also text"});
  const std::string dumped = ok({"dump"}).out;
  EXPECT_EQ(Json::parse(dumped)["app"],
            Json::parse(R"({"__radava__": "just text", "__features__": "also text"})"));
  kvctest::TempDir copy;
  ASSERT_EQ(clitest::runTool({"--root", copy.path(), "import", "-"}, dumped).exitCode, 0);
  CliResult got = clitest::runTool({"--root", copy.path(), "get", "app", "__features__"});
  EXPECT_EQ(got.out, "also text\n");
}

// With a real feature in the same subdomain both the text and the feature list need the name
// "__features__", and a JSON object can hold it only once. The list keeps the name and the text
// moves to an escaped one.
TEST_F(CliTest, AKeyNamedLikeTheFeatureListIsDumpedUnderItsEscapedName) {
  ok({"set", "app", "__features__", "text"});
  ok({"set-feature", "app", "f", "1"});
  const std::string dumped = ok({"dump"}).out;
  const Json app = Json::parse(dumped)["app"];
  // The escaped name begins with a NUL character followed by "base64:".
  EXPECT_EQ(app,
            Json::parse(R"({"\u0000base64:X19mZWF0dXJlc19f": "text", "__features__": {"f": 1}})"));
  kvctest::TempDir copy;
  CliResult imported = clitest::runTool({"--root", copy.path(), "import", "-"}, dumped);
  ASSERT_EQ(imported.exitCode, 0) << imported;
  // Import undoes the escape, so the text is found under its own name again and the feature list
  // is not disturbed by it.
  EXPECT_EQ(clitest::runTool({"--root", copy.path(), "get", "app", "__features__"}).out, "text\n");
  EXPECT_EQ(clitest::runTool({"--root", copy.path(), "features", "app"}).out, "f 1\n");
}

TEST_F(CliTest, DumpOfOneSubdomain) {
  ok({"set", "a", "k", "1"});
  ok({"set", "b", "k", "2"});
  EXPECT_EQ(Json::parse(ok({"dump", "b"}).out), Json::parse(R"({"b": {"k": "2"}})"));
  // The store exists here, so an unknown subdomain is an error with exit code 1 and an empty
  // standard output, not an empty object. The words in brackets come from KVCacheStatusText, which
  // keeps the test independent of their wording.
  CliResult missing = run({"dump", "nosub"});
  EXPECT_EQ(missing.exitCode, 1) << missing;
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, std::string("kvcache: cannot dump 'nosub': status 0x301 (") +
                             KVCacheStatusText(KVC_STATUS_NO_STORE_FILE) + ")\n");
}

TEST_F(CliTest, ImportAddsAndReplacesButKeepsOtherKeys) {
  ok({"set", "app", "keep", "old"});
  ok({"set", "app", "change", "old"});
  const std::string path = root() + "/in.json";
  // The file touches one existing key, adds one, and names a new subdomain, but leaves out "keep",
  // which must therefore stay as it was.
  kvctest::writeFile(path, R"({"app": {"change": "new", "added": "yes"}, "second": {"k": "v"}})");
  ok({"import", path});
  EXPECT_EQ(ok({"get", "app", "keep"}).out, "old\n");
  EXPECT_EQ(ok({"get", "app", "change"}).out, "new\n");
  EXPECT_EQ(ok({"get", "app", "added"}).out, "yes\n");
  EXPECT_EQ(ok({"get", "second", "k"}).out, "v\n");
}

TEST_F(CliTest, ARefusedImportChangesNothing) {
  ok({"set", "pre", "k", "v"});
  // Each case is one input and how its refusal starts. Several carry a valid 'ok'/'k' beside the
  // bad entry, so a partly applied import would leave a trace.
  struct Case {
    const char* json;
    std::string err;  // the start of the one stderr line
  };
  // The inputs go from broken syntax through wrong shapes, bad base64, empty names and record
  // fields to numbers just out of range: 65536 is one above the largest ProductIdentifier used in
  // kRecords, and 2147483648 is one above INT32_MAX.
  const std::vector<Case> cases = {
      {"not json", "kvcache: cannot import standard input: not valid JSON"},
      {"", "kvcache: cannot import standard input: not valid JSON"},
      {"[]", "kvcache: cannot import standard input: the top level must be an object"},
      {R"({"a": "x"})", "kvcache: cannot import standard input: 'a': a subdomain must be"},
      {R"({"ok": {"k": "v"}, "a": {"k": 5}})",
       "kvcache: cannot import standard input: 'a'/'k': a value must be"},
      {R"({"a": {"k": {"base64": "!!!!"}}})", "kvcache: cannot import standard input: 'a'/'k'"},
      {R"({"a": {"k": {"base64": "/w="}}})", "kvcache: cannot import standard input: 'a'/'k'"},
      {R"({"a": {"k": {"other": "x"}}})", "kvcache: cannot import standard input: 'a'/'k'"},
      {R"({"a": {"k": "nul\u0000inside"}})",
       "kvcache: cannot import standard input: 'a'/'k': a value cannot contain a NUL byte"},
      {R"({"": {"k": "v"}})", "kvcache: cannot import standard input: a subdomain name"},
      {R"({"a": {"": "v"}})", "kvcache: cannot import standard input: 'a': a key name"},
      {R"({"a": {"__radava__": {"productID": 1, "bogus": 2}}})",
       "kvcache: cannot import standard input: 'a'/'__radava__': unknown field \"bogus\""},
      {R"({"a": {"__radava__": {"serialNumber": "s"}}})",
       "kvcache: cannot import standard input: 'a'/'__radava__': field \"productID\" is missing"},
      {R"({"a": {"__asn_prod_info__": {"ProductIdentifier": 65536}}})",
       "kvcache: cannot import standard input: 'a'/'__asn_prod_info__'"},
      {R"({"a": {"__features__": {"f": "x"}}})",
       "kvcache: cannot import standard input: 'a'/'__features__': feature \"f\""},
      {R"({"a": {"__features__": {"f": 2147483648}}})",
       "kvcache: cannot import standard input: 'a'/'__features__': feature \"f\""},
      {R"({"a": {"__features__": {"f": 1.5}}})",
       "kvcache: cannot import standard input: 'a'/'__features__': feature \"f\""},
      // Refused by the library while applying: the session is dropped.
      {R"({"ok": {"k": "v"}, "a": {"__radava__": {"productID": 1, "serialNumber": null,
          "displaySerialNumber": "d", "scenarioKey": 0, "productVersion": "1", "platform": 0,
          "language": "en", "isEducationProduct": 0, "isPreReleaseProduct": 0,
          "isPointProduct": 0, "isTryAndBuy": 0, "isVolumeLicensed": 0, "customerID": 0}}})",
       "kvcache: cannot import 'a'/'__radava__': status 0x4 ("},
      {R"({"ok": {"k": "v"}, "a": {"__features__": {"": 1}}})",
       "kvcache: cannot import standard input: 'a'/'__features__': a feature id"},
  };
  // Taken after "pre" was written, so the comparison covers existing content as well as files that
  // should not appear.
  const auto before = clitest::snapshotFolder(storeFolder());
  for (const Case& c : cases) {
    CliResult result = run({"import", "-"}, c.json);
    EXPECT_EQ(result.exitCode, 3) << c.json << "\n" << result;
    // rfind from position 0 can only match at the very start, which makes this a prefix test.
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.json << "\n" << result;
    // The first line break must be the last character, so the message is exactly one line. Empty
    // output would pass this line alone, since both sides wrap to the same value, but it fails the
    // prefix test above.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.json << "\n" << result;
    EXPECT_EQ(clitest::snapshotFolder(storeFolder()), before) << c.json << " changed the store";
  }
  EXPECT_EQ(run({"get", "ok", "k"}).exitCode, 1) << "part of a refused import was written";
}

TEST_F(CliTest, ValuesOfOnlyWhiteSpaceSurviveSetDumpAndImport) {
  // Blanks, line breaks and the other white space characters, alone and mixed, with nothing
  // visible that would keep a trimming reader from losing them.
  const std::vector<std::string> blanks = {" ", "   ", "\n", "\r\n", " \t\n\v\f\r "};
  for (size_t i = 0; i < blanks.size(); ++i) {
    ok({"set", "app", "blank" + std::to_string(i), blanks[i]});
  }
  ok({"set", "app", "k", "v"});
  const std::string dumped = ok({"dump"}).out;
  kvctest::TempDir copy;
  CliResult imported = clitest::runTool({"--root", copy.path(), "import", "-"}, dumped);
  EXPECT_EQ(imported.exitCode, 0) << imported;
  // A blank value is no reason for a warning either.
  EXPECT_EQ(imported.err, "");
  for (size_t i = 0; i < blanks.size(); ++i) {
    const std::string key = "blank" + std::to_string(i);
    // The three checks separate the places where white space could get lost: the first store, the
    // dump's text, and the copy made by import. For "\r\n" get must print "\r\n\n".
    EXPECT_EQ(ok({"get", "app", key}).out, blanks[i] + "\n") << key;
    EXPECT_EQ(Json::parse(dumped)["app"][key], blanks[i]) << key;
    EXPECT_EQ(clitest::runTool({"--root", copy.path(), "get", "app", key}).out, blanks[i] + "\n")
        << key;
  }
}

// An input file that cannot be opened exits with 3, like a refused import, and the line ends with
// the system's own reason.
TEST_F(CliTest, ImportOfAMissingFileFails) {
  CliResult result = run({"import", root() + "/missing.json"});
  EXPECT_EQ(result.exitCode, 3) << result;
  EXPECT_EQ(result.err,
            "kvcache: cannot import '" + root() + "/missing.json': No such file or directory\n");
}

}  // namespace
