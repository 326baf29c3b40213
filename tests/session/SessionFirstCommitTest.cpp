// The first commit of a subdomain: the store file it creates to queue on is
// no error, and a first commit that fails leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "session/SessionTestSupport.h"

using kvcsession::fileNameOf;
using kvcsession::freshValue;
using kvcsession::Session;

namespace {

class SessionFirstCommitTest : public kvctest::TestStoreRoot {};

TEST_F(SessionFirstCommitTest, TheFileItCreatesIsNotReportedAsAnEmptyFile) {
  for (const char* subdomain : {"first", "__kvc_features__"}) {
    kvctest::clearLog();
    Session session;
    if (std::string(subdomain) == "first") {
      ASSERT_EQ(KVCacheSetValue(session, subdomain, "k", "v"), KVC_STATUS_OK);
    } else {
      ASSERT_EQ(KVCacheSetFeatureStatus(session, "app", "dark", 1), KVC_STATUS_OK);
    }
    ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK) << subdomain;
    EXPECT_FALSE(kvctest::loggedContaining("Found empty file")) << subdomain;
    for (const kvctest::LogLine& line : kvctest::capturedLog())
      EXPECT_NE(line.level, KVC_LOG_ERROR) << subdomain << ": " << line.text;
  }
  EXPECT_EQ(freshValue("first", "k").second, "v");
}

int failCommitOf(void* subdomain) {
  // The file may not grow past 64 bytes: the journal's write fails, after
  // the commit found (or created) the empty store file to queue on.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {64, 64};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
  Session session;
  if (KVCacheSetValue(session, static_cast<const char*>(subdomain), "k",
                      std::string(200, 'v').c_str()) != KVC_STATUS_OK)
    return 11;
  return KVCacheCommitSession(session) == KVC_STATUS_COMMIT_FAILED ? 0 : 12;
}

int failFirstCommit(void*) { return failCommitOf(const_cast<char*>("never")); }

// What a first commit cut short by a power cut leaves: an empty store file
// beside an empty journal.  It is no file to every reader, with no warning
// or error, and goes with the next commit of its subdomain that finds it:
// one that fails removes it, one that succeeds writes it.
TEST_F(SessionFirstCommitTest, AnEmptyFileLeftByOthersIsNoFileAndGoesWithTheNextCommit) {
  kvcsession::makeFolders(storeFolder());
  const std::string path = storePath(fileNameOf("left"));
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failing commit" : "commit");
    kvctest::writeFile(path, "");
    kvctest::writeFile(path + ".journal", "");
    kvctest::clearLog();
    {
      Session session;
      const char* value = nullptr;
      EXPECT_EQ(KVCacheGetValue(session, "left", "k", &value), KVC_STATUS_NO_STORE_FILE);
      char** list = nullptr;
      ASSERT_EQ(KVCacheGetAllSubDomains(session, &list), KVC_STATUS_OK);
      EXPECT_EQ(kvcsession::takeList(session, list), std::vector<std::string>{});
    }
    EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Found empty file:" + path +
                                                  ": it holds no subdomain; the next commit of "
                                                  "its subdomain removes or writes it."));
    for (const kvctest::LogLine& line : kvctest::capturedLog())
      EXPECT_EQ(line.level, KVC_LOG_INFO) << line.text;
    if (fails) {
      ASSERT_EQ(kvctest::runInChild(failCommitOf, const_cast<char*>("left")), 0);
      EXPECT_FALSE(kvctest::fileExists(path)) << "the failed commit left the empty file";
    } else {
      Session session;
      ASSERT_EQ(KVCacheSetValue(session, "left", "k", "v"), KVC_STATUS_OK);
      ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
      EXPECT_EQ(freshValue("left", "k").second, "v");
    }
  }
}

TEST_F(SessionFirstCommitTest, AFailedFirstCommitLeavesNoEmptyFile) {
  kvcsession::makeFolders(storeFolder());
  ASSERT_EQ(kvctest::runInChild(failFirstCommit, nullptr), 0);
  EXPECT_EQ(kvctest::storeEntries(storeFolder()), std::vector<std::string>{})
      << "a later enumeration would log the empty file as an error";
  kvctest::clearLog();
  Session session;
  char** list = nullptr;
  ASSERT_EQ(KVCacheGetAllSubDomains(session, &list), KVC_STATUS_OK);
  EXPECT_EQ(kvcsession::takeList(session, list), std::vector<std::string>{});
  EXPECT_FALSE(kvctest::loggedContaining("Found empty file"));
}

// Refuses to change the mode of any folder, as a file system without
// permissions or a folder swapped by another user would.
class FolderModeRefused : public kvc_platform::FileSystem {
 public:
  int changeMode(int fd, mode_t mode) override {
    struct stat st;
    if (stat(fd, &st, kvc_platform::StatTimes::Skipped) == 0 && S_ISDIR(st.st_mode)) {
      errno = EPERM;
      return -1;
    }
    return kvc_platform::FileSystem::changeMode(fd, mode);
  }
};

TEST_F(SessionFirstCommitTest, AStoreFolderWhoseModeCannotBeSetFailsTheCommit) {
  FolderModeRefused layer;
  {
    kvc_platform::ScopedFileSystem installed(layer);
    Session session;
    ASSERT_EQ(KVCacheSetValue(session, "first", "k", "v"), KVC_STATUS_OK);
    EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_COMMIT_FAILED);
  }
  EXPECT_TRUE(kvctest::logged(
      KVC_LOG_ERROR, "ERROR:Couldn't set the proper directory permissions on the license store"));
  EXPECT_EQ(kvctest::storeEntries(storeFolder()), std::vector<std::string>{});
}

}  // namespace
