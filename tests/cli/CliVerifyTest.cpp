// verify end to end: one verdict per entry of the store folder, exit 1 only
// for bad store files, and not one byte of the folder changed.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "api/KVCacheSessionInterface.h"
#include "store/KVCacheStore.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

// The unsigned case finds the signature node by this exact text, so it has to match what the store
// writes, down to the attribute quotes and the lack of white space.
const char kSignatureOpening[] = "<node id=\"__kvcps__\"><key id=\"sig\">";

// Gives the file name the store uses for a subdomain, so the tests need not repeat the encoding.
// EXPECT is used because ASSERT cannot leave a function that returns a value.
std::string storeName(const std::string& subdomain) {
  KVCacheStore store;
  std::string name;
  EXPECT_EQ(store.getCacheDocFileName(subdomain.c_str(), name), KVC_STATUS_OK);
  return name;
}

// The text sealed the way the store seals it.
std::string sealed(std::string text) {
  // The text is this function's own copy, which embedSignature changes in place; the caller's
  // string stays unsigned.
  KVCacheStore store;
  EXPECT_EQ(store.initialize(), KVC_STATUS_OK);
  EXPECT_EQ(store.embedSignature(text), KVC_STATUS_OK);
  return text;
}

// Both arguments go in unescaped: meta must be finished key elements, and the subdomain an id
// without markup characters.
std::string document(const std::string& meta, const std::string& subdomain) {
  return "<KVCInfo><node id=\"__KVCMeta__\">" + meta + "</node><node id=\"" + subdomain +
         "\"><key id=\"k\">v</key></node></KVCInfo>";
}

// "name: verdict" lines by name.
std::map<std::string, std::string> verdicts(const std::string& out) {
  std::map<std::string, std::string> lines;
  size_t start = 0;
  // Each round takes the text up to the next newline; a last piece without a newline is not looked
  // at.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = out.substr(start, end - start);
    // The first ": " ends the name. Verdicts may hold another one, as in "cannot be used: it is an
    // empty folder", so searching from the end would cut in the wrong place.
    size_t colon = line.find(": ");
    if (colon == std::string::npos) {
      ADD_FAILURE() << "not a verdict line: " << line;
      continue;
    }
    lines[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return lines;
}

class CliVerifyTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // Written by the tool: the good file, and the features document.
    ok({"set", "good", "k", "v"});
    // Features are kept in a store file of their own, under the subdomain __kvc_features__, so
    // both tests expect a line for it as well.
    ok({"set-feature", "good", "f", "1"});
  }
  // Writes past the tool, so nothing is signed or checked on the way; content that needs a valid
  // signature must go through sealed() first.
  void writeStoreFile(const std::string& subdomain, const std::string& content) {
    kvctest::writeFile(storePath(storeName(subdomain)), content);
  }
};

// Fills the folder with good, bad and stray entries, runs verify once and compares the exit code,
// the message and each verdict with a table. The session read stands at the end because it changes
// the folder.
TEST_F(CliVerifyTest, EveryEntryGetsItsVerdictAndNothingChanges) {
  ok({"set", "badsig", "k", "value"});
  std::string text = kvctest::readFile(storePath(storeName("badsig")));
  // Without this check a missing text would hand npos to replace, which throws.
  ASSERT_NE(text.find(">value<"), std::string::npos);
  // One letter changes and the length does not, so the document still parses and only the
  // signature disagrees.
  text.replace(text.find(">value<"), 7, ">valuf<");
  writeStoreFile("badsig", text);

  ok({"set", "unsigned", "k", "v"});
  text = kvctest::readFile(storePath(storeName("unsigned")));
  size_t opening = text.find(kSignatureOpening);
  ASSERT_NE(opening, std::string::npos);
  // Cuts from the start of the signature node through its closing tag, which is 7 characters long.
  // The node holds no inner node, so the first closing tag found is its own.
  text.erase(opening, text.find("</node>", opening) + 7 - opening);
  writeStoreFile("unsigned", text);

  writeStoreFile("damaged", "<KVCInfo><node id=\"damaged\"><key");
  // Sealed and otherwise sound, but nested far too deeply to be parsed.
  std::string deep;
  // Every opening tag gets its closing tag, so only the depth of 40000 levels can make the parser
  // give up.
  for (int i = 0; i < 40000; ++i) deep += "<x>";
  for (int i = 0; i < 40000; ++i) deep += "</x>";
  writeStoreFile("deep", sealed("<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key>"
                                "<key id=\"TimeStamp\">1</key></node><node id=\"deep\"><key "
                                "id=\"k\">" +
                                deep + "</key></node></KVCInfo>"));
  writeStoreFile("nometa",
                 sealed("<KVCInfo><node id=\"nometa\"><key id=\"k\">v</key></node></KVCInfo>"));
  // "12a" starts with digits, so a reader that stops at the first other character would accept it
  // as 12; the whole text has to be a number.
  writeStoreFile(
      "badstamp",
      sealed(document("<key id=\"VERSION\">2</key><key id=\"TimeStamp\">12a</key>", "badstamp")));
  writeStoreFile(
      "badversion",
      sealed(document("<key id=\"VERSION\">two</key><key id=\"TimeStamp\">1</key>", "badversion")));
  // Version 1 files carry no time stamp; loading upgrades them.
  writeStoreFile("old", sealed(document("<key id=\"VERSION\">1</key>", "old")));
  writeStoreFile("empty", "");
  ASSERT_EQ(::mkdir(storePath(storeName("folder")).c_str(), 0755), 0);
  // The link leads to a sound file and is refused all the same: the entry itself is judged, not
  // its target.
  ASSERT_EQ(::symlink(storePath(storeName("good")).c_str(), storePath(storeName("link")).c_str()),
            0);

  // Entries that are not store files.
  kvctest::writeFile(storePath("notes.txt"), "x");
  // The suffix alone does not make a store file; the part before it must be a proper encoded name
  // too.
  kvctest::writeFile(storePath("abc.kvc"), "x");
  kvctest::writeFile(storePath(storeName("good") + ".damaged"), "<KVCInfo");
  kvctest::writeFile(storePath(storeName("good") + ".journal"), "<KVCInfo");  // cut short
  // A name that decodes only leniently to "AB" (whose own name is QUI=.kvc).
  kvctest::writeFile(storePath("QUJ=.kvc"), kvctest::readFile(storePath(storeName("good"))));
  // The folder gets one line for itself. The file inside has the form of a store name, yet no line
  // is expected for it, since verify does not descend.
  ASSERT_EQ(::mkdir(storePath("sub").c_str(), 0755), 0);
  kvctest::writeFile(storePath("sub/YQ==.kvc"), "inside a subfolder");

  struct Expected {
    std::string name;
    std::string verdict;
  };
  const std::vector<Expected> expected = {
      {storeName("good"), "ok (subdomain 'good')"},
      {storeName("__kvc_features__"), "ok (subdomain '__kvc_features__')"},
      {storeName("old"), "ok (subdomain 'old')"},
      {storeName("badsig"), "bad signature (subdomain 'badsig')"},
      {storeName("unsigned"), "unsigned (subdomain 'unsigned')"},
      {storeName("damaged"), "damaged (does not parse) (subdomain 'damaged')"},
      {storeName("deep"), "damaged (does not parse) (subdomain 'deep')"},
      {storeName("nometa"), "bad meta node (no meta node) (subdomain 'nometa')"},
      {storeName("badstamp"),
       "bad meta node (TimeStamp is not a decimal number) (subdomain 'badstamp')"},
      {storeName("badversion"),
       "bad meta node (VERSION is not a decimal number) (subdomain 'badversion')"},
      // What an interrupted first commit leaves: no file to readers, no bad file.
      {storeName("empty"),
       "empty (holds no subdomain; the next commit of its subdomain removes or writes it) "
       "(subdomain 'empty')"},
      {storeName("folder"),
       "cannot be used: it is an empty folder; the next commit of its subdomain removes it "
       "(subdomain 'folder')"},
      {storeName("link"),
       "cannot be used: it is a symbolic link; the next commit of its subdomain removes it "
       "(subdomain 'link')"},
      {"notes.txt", "not a store file"},
      {"abc.kvc", "not a store file"},
      {"QUJ=.kvc", "not a store file"},
      {"sub", "not a store file"},
      {storeName("good") + ".damaged", "not a store file (damaged copy set aside by recovery)"},
      {storeName("good") + ".journal", "not a store file (journal of an interrupted write)"},
  };

  const auto before = clitest::snapshotFolder(storeFolder());
  const std::string subfolderBefore = kvctest::readFile(storePath("sub/YQ==.kvc"));
  CliResult result = run({"verify"});
  EXPECT_EQ(result.exitCode, 1) << result;
  // The nine are badsig, unsigned, damaged, deep, nometa, badstamp, badversion, folder and link.
  // The empty file and the stray entries do not count.
  EXPECT_EQ(result.err, "kvcache: verify found 9 bad store files in '" + storeFolder() + "'\n");

  std::map<std::string, std::string> found = verdicts(result.out);
  // Equal sizes, together with finding each expected name below, rule out a name that the table
  // does not have.
  EXPECT_EQ(found.size(), expected.size()) << result.out;
  for (const Expected& e : expected) {
    auto it = found.find(e.name);
    ASSERT_NE(it, found.end()) << e.name << " not listed\n" << result.out;
    EXPECT_EQ(it->second, e.verdict) << e.name;
  }
  // One line per entry, sorted by name.
  std::vector<std::string> order;
  // A map iterates in the order of its keys, so the front is the smallest name and must open the
  // output.
  for (const auto& line : found) order.push_back(line.first);
  EXPECT_EQ(result.out.find(order.front()), 0u);

  EXPECT_EQ(clitest::snapshotFolder(storeFolder()), before) << "verify changed the store folder";
  EXPECT_EQ(kvctest::readFile(storePath("sub/YQ==.kvc")), subfolderBefore);

  // A session read of the damaged file, by contrast, sets it aside.
  EXPECT_EQ(run({"get", "damaged", "k"}).exitCode, 3);
  EXPECT_FALSE(kvctest::fileExists(storePath(storeName("damaged"))));
}

TEST_F(CliVerifyTest, StrayEntriesAloneDoNotFailVerify) {
  kvctest::writeFile(storePath("notes.txt"), "x");
  kvctest::writeFile(storePath(storeName("good") + ".damaged"), "<KVCInfo");
  CliResult result = run({"verify"});
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.err, "");
  // The whole output is compared, which pins the order of the lines too: by byte value capitals
  // come before small letters, so notes.txt is last.
  EXPECT_EQ(result.out, "X19rdmNfZmVhdHVyZXNfXw==.kvc: ok (subdomain '__kvc_features__')\n" +
                            storeName("good") + ": ok (subdomain 'good')\n" + storeName("good") +
                            ".damaged: not a store file (damaged copy set aside by recovery)\n"
                            "notes.txt: not a store file\n");
}

}  // namespace
