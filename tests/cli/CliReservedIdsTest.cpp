// The ids the store keeps for its own records ("__KVCMeta__", "__kvcps__",
// "__kvc_features__"): the tool refuses them for every change (exit 2, the
// store untouched) and passes reads through to the library, reporting what
// the library reports.
#include <string>
#include <vector>

#include "CliRunner.h"
#include "store/KVCacheStore.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

const char* const kReservedIds[] = {"__KVCMeta__", "__kvcps__", "__kvc_features__"};

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " [" + arg + "]";
  return text;
}

TEST_F(CliTest, ReservedIdsAreRefusedForChangesAndReadAsTheLibraryReadsThem) {
  ok({"set", "app", "k", "v"});
  ok({"set-feature", "app", "f", "1"});
  const auto before = clitest::snapshotFolder(storeFolder());
  for (const std::string id : kReservedIds) {
    // Nothing is stored under these ids as subdomains: the library reports
    // them not found, as any subdomain without a node.
    const std::vector<std::vector<std::string>> reads = {
        {"get", id, "k"}, {"keys", id}, {"features", id}, {"dump", id}};
    for (const auto& args : reads) {
      CliResult result = run(args);
      EXPECT_EQ(result.exitCode, 1) << shown(args) << "\n" << result;
      EXPECT_EQ(result.out, "") << shown(args);
      EXPECT_EQ(result.err.find("reserved"), std::string::npos) << shown(args) << "\n" << result;
      EXPECT_NE(result.err.find(": status 0x"), std::string::npos) << shown(args) << "\n" << result;
    }
    const std::vector<std::vector<std::string>> changes = {
        {"set", id, "k", "v"}, {"delete", id}, {"delete", id, "k"}, {"set-feature", id, "f", "2"}};
    for (const auto& args : changes) {
      CliResult result = run(args);
      EXPECT_EQ(result.exitCode, 2) << shown(args) << "\n" << result;
      EXPECT_EQ(result.err, "kvcache: '" + id +
                                "' is reserved for the store's own records and cannot be used "
                                "as a subdomain\n")
          << shown(args);
    }
  }
  EXPECT_EQ(clitest::snapshotFolder(storeFolder()), before) << "a command changed the store";
}

TEST_F(CliTest, AReadThroughAReservedIdAnswersWhatTheStoreHoldsUnderIt) {
  // A store file under the meta node's id, as no session can write it: its
  // one node is the meta node.
  KVCacheStore store;
  ASSERT_EQ(store.initialize(), KVC_STATUS_OK);
  std::string name;
  ASSERT_EQ(store.getCacheDocFileName("__KVCMeta__", name), KVC_STATUS_OK);
  std::string text =
      "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key>"
      "<key id=\"TimeStamp\">5</key></node></KVCInfo>";
  ASSERT_EQ(store.embedSignature(text), KVC_STATUS_OK);
  ok({"set", "app", "k", "v"});  // makes the store folder
  kvctest::writeFile(storePath(name), text);

  EXPECT_EQ(ok({"get", "__KVCMeta__", "VERSION"}).out, "2\n");
  EXPECT_EQ(ok({"keys", "__KVCMeta__"}).out, "VERSION\nTimeStamp\n");
}

}  // namespace
