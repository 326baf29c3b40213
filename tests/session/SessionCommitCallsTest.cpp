// The system calls of a one-key commit in steady state (a subdomain whose
// file and idle journal exist), counted by the FailingFileSystem layer per
// file: the commit opens its file and its journal once each, looks at the
// file's state once under the lock and once more before it writes, and
// reads the journal's header through the descriptor it writes with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "platform/FailingFileSystem.h"
#include "session/SessionTestSupport.h"

using kvc_platform::FsCall;
using kvcsession::fileNameOf;
using kvcsession::freshValue;
using kvcsession::Session;

namespace {

constexpr const char* kSubdomain = "calls";
constexpr int kKeys = 100;

class SessionCommitCallsTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override {
    TestStoreRoot::SetUp();
    Session writer;
    for (int i = 0; i < kKeys; ++i)
      ASSERT_EQ(KVCacheSetValue(writer, kSubdomain, ("key" + std::to_string(i)).c_str(), "value"),
                KVC_STATUS_OK);
    ASSERT_EQ(writer.close(true), KVC_STATUS_OK);
    ASSERT_TRUE(kvctest::fileExists(storePath(journalName())));
  }
  static std::string journalName() { return fileNameOf(kSubdomain) + ".journal"; }

  // Calls of kind on subject (a lock's subject names the file before " (").
  static std::map<FsCall, int> callsOn(const kvc_platform::FailingFileSystem& layer,
                                       const std::string& subject) {
    std::map<FsCall, int> calls;
    for (const kvc_platform::FsCallRecord& call : layer.calls())
      if (call.subject.substr(0, call.subject.find(" (")) == subject) ++calls[call.kind];
    return calls;
  }
  static std::string describe(const std::map<FsCall, int>& calls) {
    std::string text;
    for (const auto& entry : calls)
      text += std::string(kvc_platform::fsCallName(entry.first)) + " " +
              std::to_string(entry.second) + "; ";
    return text;
  }
};

TEST_F(SessionCommitCallsTest, AOneKeyCommitOpensAndLooksAtEachFileOnlyAsOftenAsItMust) {
  struct Case {
    const char* name;
    bool earlierCommit;  // the session committed the subdomain once before
  };
  const Case cases[] = {{"the session's first commit", false},
                        {"a commit after the session's earlier one", true}};
  int round = 0;
  for (const Case& c : cases) {
    Session session;
    if (c.earlierCommit) {
      ASSERT_EQ(KVCacheSetValue(session, kSubdomain, "key1", "earlier"), KVC_STATUS_OK);
      ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
    }
    const std::string value = "value " + std::to_string(++round);
    ASSERT_EQ(KVCacheSetValue(session, kSubdomain, "key7", value.c_str()), KVC_STATUS_OK);
    std::map<FsCall, int> file;
    std::map<FsCall, int> journal;
    {
      kvc_platform::FailingFileSystem layer;
      kvc_platform::ScopedFileSystem installed(layer);
      ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK) << c.name;
      file = callsOn(layer, fileNameOf(kSubdomain));
      journal = callsOn(layer, journalName());
    }
    EXPECT_EQ(freshValue(kSubdomain, "key7"), std::make_pair(KVCacheStatus{KVC_STATUS_OK}, value))
        << c.name;

    // The file: opened, locked and unlocked, read, written and flushed once;
    // its state looked at by the open's check, once under the lock (the
    // descriptor and the name) and once by name before the write.
    EXPECT_EQ(file[FsCall::Open], 1) << c.name << ": " << describe(file);
    EXPECT_EQ(file[FsCall::Close], 1) << c.name << ": " << describe(file);
    EXPECT_EQ(file[FsCall::Lock], 2) << c.name << ": " << describe(file);
    EXPECT_EQ(file[FsCall::Read], 1) << c.name << ": " << describe(file);
    EXPECT_EQ(file[FsCall::Sync], 1) << c.name << ": " << describe(file);
    EXPECT_LE(file[FsCall::Stat], 4) << c.name << ": " << describe(file);
    // The journal: opened once, for writing, its header read through that
    // descriptor; written (the pending journal, the idle header) and flushed.
    EXPECT_EQ(journal[FsCall::Open], 1) << c.name << ": " << describe(journal);
    EXPECT_EQ(journal[FsCall::Close], 1) << c.name << ": " << describe(journal);
    EXPECT_EQ(journal[FsCall::Read], 1) << c.name << ": " << describe(journal);
    EXPECT_EQ(journal[FsCall::Write], 2) << c.name << ": " << describe(journal);
    EXPECT_EQ(journal[FsCall::Sync], 1) << c.name << ": " << describe(journal);
    EXPECT_LE(journal[FsCall::Stat], 2) << c.name << ": " << describe(journal);
  }
}

}  // namespace
