// Output for scripts and terminals: names escaped one per line, --null and
// --json lists, several keys for get, and subdomains that list shows are
// answered by keys and features.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;
using Json = nlohmann::json;

struct Name {
  const char* what;
  std::string bytes;
  std::string line;  // as a line of list or keys
  Json json;         // as a member of the --json array
};

const std::vector<Name>& awkwardNames() {
  static const std::vector<Name> names = {
      {"plain", "plain", "plain", "plain"},
      {"utf8",
       "gr\xc3\xbc\xc3\x9f"
       "e",
       "gr\xc3\xbc\xc3\x9f"
       "e",
       "gr\xc3\xbc\xc3\x9f"
       "e"},
      {"newline", "two\nlines", "two\\x0Alines", "two\nlines"},
      {"escape sequence", "\x1b[31mred", "\\x1B[31mred", "\x1b[31mred"},
      {"C1 control",
       "a\xc2\x9b"
       "b",
       "a\\xC2\\x9Bb",
       "a\xc2\x9b"
       "b"},
      {"invalid UTF-8", "x\xff", "x\\xFF", Json::parse(R"({"base64": "eP8="})")},
      {"backslash", "back\\x0A", "back\\\\x0A", "back\\x0A"},
      {"delete byte", "del\x7f", "del\\x7F", "del\x7f"},
  };
  return names;
}

TEST_F(CliTest, ListAndKeysEscapeNamesOrGiveThemRawForScripts) {
  const auto& names = awkwardNames();
  for (const Name& name : names) {
    ok({"set", name.bytes, "k", "v"});
    ok({"set", "keys", name.bytes, "v"});
  }
  // The library lists subdomains in byte-wise order, keys in the order
  // they were added; both outputs list the names in the same order.
  std::vector<std::string> listed;
  for (const std::string arg : {"list", "keys"}) {
    std::vector<std::string> args = {arg};
    if (arg == "keys") args.push_back("keys");
    const std::string lines = ok(args).out;
    std::vector<std::string> withNull = args, withJson = args;
    withNull.push_back("--null");
    withJson.push_back("--json");
    const std::string raw = ok(withNull).out;
    const Json json = Json::parse(ok(withJson).out);

    // Raw names, each ended by a NUL byte, in the order of the lines.
    std::vector<std::string> rawNames;
    for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos;
         start = end + 1) {
      rawNames.push_back(raw.substr(start, end - start));
    }
    ASSERT_EQ(raw.empty() || raw.back() == '\0', true) << arg;
    std::string expectedLines;
    Json expectedJson = Json::array();
    size_t found = 0;
    for (const std::string& rawName : rawNames) {
      for (const Name& name : names) {
        if (name.bytes != rawName) continue;
        ++found;
        expectedLines += name.line + "\n";
        expectedJson.push_back(name.json);
      }
      if (rawName == "keys") {  // the subdomain holding the keys
        expectedLines += "keys\n";
        expectedJson.push_back("keys");
      }
    }
    EXPECT_EQ(found, names.size()) << arg << ": a name is missing from --null";
    EXPECT_EQ(lines, expectedLines) << arg;
    EXPECT_EQ(json, expectedJson) << arg;
  }
}

TEST_F(CliTest, EveryLineTheToolPrintsIsEscaped) {
  ok({"set", "app\x1b]0;x\x07", "k", "v"});
  ok({"set-feature", "app\x1b]0;x\x07", "f\xc2\x85", "1"});
  EXPECT_EQ(ok({"features", "app\x1b]0;x\x07"}).out, "f\\xC2\\x85 1\n");
  CliResult missing = run({"get", "app\x1b]0;x\x07", "k\xc2\x9b\xff"});
  EXPECT_EQ(missing.exitCode, 1) << missing;
  EXPECT_NE(missing.err.find("'app\\x1B]0;x\\x07'/'k\\xC2\\x9B\\xFF'"), std::string::npos)
      << missing;
  // verify names every entry of the store folder, planted ones too.
  kvctest::writeFile(storePath("planted\x1b[2J\n"), "x");
  CliResult verify = run({"verify"});
  EXPECT_NE(verify.out.find("planted\\x1B[2J\\x0A: not a store file\n"), std::string::npos)
      << verify;
  for (const CliResult& result : {missing, verify}) {
    for (char c : result.out + result.err) {
      const unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 || byte == '\n') << "raw control byte " << int(byte);
    }
  }
}

TEST_F(CliTest, JsonOutputEscapesTheControlsThatJsonLeavesRaw) {
  const std::string csi = "\xc2\x9b", del = "\x7f", nel = "\xc2\x85";
  ok({"set", "app" + csi, "k" + nel, "v" + del + csi + "\xc2\xa0"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump"}, std::vector<std::string>{"dump", "--sorted"},
        std::vector<std::string>{"list", "--json"},
        std::vector<std::string>{"keys", "--json", "app" + csi},
        std::vector<std::string>{"get", "--json", "app" + csi, "k" + nel}}) {
    const std::string out = ok(args).out;
    for (const std::string& raw : {csi, del, nel}) {
      EXPECT_EQ(out.find(raw), std::string::npos) << args[0] << ": a raw control\n" << out;
    }
    EXPECT_TRUE(out.find("\\u009b") != std::string::npos ||
                out.find("\\u0085") != std::string::npos)
        << out;
    // The escapes are JSON: the text reads back to the same names and values.
    const Json json = Json::parse(out);
    if (args[0] == "dump") {
      EXPECT_EQ(json["app" + csi]["k" + nel], "v" + del + csi + "\xc2\xa0");
    }
    if (args[0] == "get") {
      EXPECT_EQ(json["k" + nel], "v" + del + csi + "\xc2\xa0");
    }
  }
  // A non-breaking space (U+00A0) is no control and stays as it is.
  EXPECT_NE(ok({"dump"}).out.find("\xc2\xa0"), std::string::npos);
}

TEST_F(CliTest, GetTakesSeveralKeys) {
  ok({"set", "app", "a", "1"});
  ok({"set", "app", "b", "two\nlines"});
  ok({"set", "app", "c", "\xff"});
  EXPECT_EQ(ok({"get", "app", "b", "a"}).out, "two\nlines\n1\n");
  EXPECT_EQ(Json::parse(ok({"get", "--json", "app", "a", "b", "c"}).out),
            Json::parse(R"({"a": "1", "b": "two\nlines", "c": {"base64": "/w=="}})"));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  for (const Case& c : std::vector<Case>{{{"get", "app", "a", "nope", "b"}, 1},
                                         {{"get", "--json", "app", "a", "nope"}, 1},
                                         {{"get", "app", "nope"}, 1}}) {
    CliResult result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result;
    EXPECT_EQ(result.out, "") << "nothing is printed when a key cannot be read\n" << result;
    EXPECT_NE(result.err.find("'app'/'nope'"), std::string::npos) << result;
  }
}

TEST_F(CliTest, WhatListShowsKeysAndFeaturesAnswer) {
  ok({"set-feature", "features-only", "f", "1"});
  ok({"set", "keys-only", "k", "v"});
  ok({"set", "both", "k", "v"});
  ok({"set-feature", "both", "g", "2"});
  struct Case {
    std::string subdomain;
    std::string keys, features;
  };
  const std::vector<Case> cases = {
      {"features-only", "", "f 1\n"}, {"keys-only", "k\n", ""}, {"both", "k\n", "g 2\n"}};
  EXPECT_EQ(ok({"list"}).out, "both\nfeatures-only\nkeys-only\n");
  for (const Case& c : cases) {
    EXPECT_EQ(ok({"keys", c.subdomain}).out, c.keys) << c.subdomain;
    EXPECT_EQ(ok({"features", c.subdomain}).out, c.features) << c.subdomain;
    EXPECT_EQ(ok({"keys", "--json", c.subdomain}).out, c.keys.empty() ? "[]\n" : "[\"k\"]\n");
  }
  // What list does not show is still not found.
  EXPECT_EQ(run({"keys", "neither"}).exitCode, 1);
  EXPECT_EQ(run({"features", "neither"}).exitCode, 1);
}

}  // namespace
