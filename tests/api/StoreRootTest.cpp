// KVCacheSetStoreRoot: the process-wide base folder of the store, refused
// while a session is open so that no session commits into a store other
// than the one it read.
#include <gtest/gtest.h>

#include <string>

#include "KVCache.h"
#include "support/ovu.h"
#include "testutil/TestStore.h"

namespace {

// Moves the store's base folder between two temporary folders and checks where committed files
// land and when a move is refused. The setting belongs to the whole process, so SetUp and TearDown
// both put the machine's folder back. That call is refused while a session is open, so a test that
// leaves one open also fails in TearDown. TearDown runs before the temporary folders are
// destroyed, so the setting no longer points at them by then.
class StoreRootTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KVCacheSetStoreRoot(nullptr), KVC_STATUS_OK); }
  void TearDown() override { EXPECT_EQ(KVCacheSetStoreRoot(nullptr), KVC_STATUS_OK); }

  // Asks the platform layer for the folder in effect and copies it out of the local buffer; a null
  // result becomes a text that no real path equals.
  static std::string baseFolder() {
    char buffer[kOVU_PATH_MAX] = {0};
    return ovu_common_files_dir(buffer) != nullptr ? buffer : "<none>";
  }
  // Commits only if the value was set, but closes the session either way, since an open one would
  // block the next change of folder. The first failure is the one returned.
  static KVCacheStatus writeAndCommit(const char* subdomain, const char* value) {
    KVCacheSessionRef session = nullptr;
    KVCacheStatus status = KVCacheCreateSession(1, &session);
    if (status != KVC_STATUS_OK) return status;
    status = KVCacheSetValue(session, subdomain, "key", value);
    KVCacheStatus closed = KVCacheCloseSession(session, status == KVC_STATUS_OK);
    return status != KVC_STATUS_OK ? status : closed;
  }

  kvctest::TempDir m_first, m_second;
};

TEST_F(StoreRootTest, SessionsUseTheChosenFolderAndNullOrEmptyRestoreTheMachines) {
  const std::string machine = baseFolder();
  // If both paths were equal, the comparisons below could not tell the chosen folder from the
  // machine's.
  ASSERT_NE(machine, m_first.path());

  ASSERT_EQ(KVCacheSetStoreRoot(m_first.path().c_str()), KVC_STATUS_OK);
  EXPECT_EQ(baseFolder(), m_first.path());
  ASSERT_EQ(writeAndCommit("app", "one"), KVC_STATUS_OK);
  EXPECT_TRUE(kvctest::fileExists(m_first.path() + "/Orlyn/KVCache/YXBw.kvc"));

  ASSERT_EQ(KVCacheSetStoreRoot(m_second.path().c_str()), KVC_STATUS_OK);
  ASSERT_EQ(writeAndCommit("app", "two"), KVC_STATUS_OK);
  EXPECT_TRUE(kvctest::fileExists(m_second.path() + "/Orlyn/KVCache/YXBw.kvc"));

  // The cast gives both items the type const char*; a bare nullptr beside a string literal would
  // not compile in this list.
  for (const char* restore : {static_cast<const char*>(nullptr), ""}) {
    // Moves away from the machine's folder on each pass, so that the restoring call has something
    // to undo.
    ASSERT_EQ(KVCacheSetStoreRoot(m_first.path().c_str()), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheSetStoreRoot(restore), KVC_STATUS_OK);
    EXPECT_EQ(baseFolder(), machine) << (restore ? "\"\"" : "null");
  }
}

TEST_F(StoreRootTest, RefusedWhileASessionIsOpenAndTheFolderStays) {
  ASSERT_EQ(KVCacheSetStoreRoot(m_first.path().c_str()), KVC_STATUS_OK);
  // Two sessions show that open sessions are counted: closing one of them must not lift the
  // refusal.
  KVCacheSessionRef first = nullptr, second = nullptr;
  ASSERT_EQ(KVCacheCreateSession(1, &first), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheCreateSession(1, &second), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheSetValue(first, "app", "key", "value"), KVC_STATUS_OK);

  EXPECT_EQ(KVCacheSetStoreRoot(m_second.path().c_str()), KVC_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(KVCacheSetStoreRoot(nullptr), KVC_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(baseFolder(), m_first.path());
  // The value was staged before the refused calls and must still be written below the first
  // folder.
  ASSERT_EQ(KVCacheCloseSession(first, true), KVC_STATUS_OK);
  EXPECT_TRUE(kvctest::fileExists(m_first.path() + "/Orlyn/KVCache/YXBw.kvc"));
  EXPECT_FALSE(kvctest::fileExists(m_second.path() + "/Orlyn"));

  // One session is still open.
  EXPECT_EQ(KVCacheSetStoreRoot(m_second.path().c_str()), KVC_STATUS_INVALID_ARGUMENT);
  ASSERT_EQ(KVCacheCloseSession(second, false), KVC_STATUS_OK);
  EXPECT_EQ(KVCacheSetStoreRoot(m_second.path().c_str()), KVC_STATUS_OK);
  EXPECT_EQ(baseFolder(), m_second.path());
}

TEST_F(StoreRootTest, AFailedCreateOrABadCloseLeavesTheCountAlone) {
  EXPECT_EQ(KVCacheCreateSession(1, nullptr), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(KVCacheCloseSession(nullptr, false), KVC_STATUS_INVALID_ARGUMENT);
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(KVCacheCreateSession(1, &session), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheCloseSession(session, false), KVC_STATUS_OK);
  // Succeeds only if no session is counted as open after the failed create, the bad close and the
  // matched pair.
  EXPECT_EQ(KVCacheSetStoreRoot(m_first.path().c_str()), KVC_STATUS_OK);
}

TEST_F(StoreRootTest, AFolderTooLongForAStorePathIsRefused) {
  ASSERT_EQ(KVCacheSetStoreRoot(m_first.path().c_str()), KVC_STATUS_OK);
  const size_t suffix = std::string("/Orlyn/KVCache").size();
  // The slash and the letters make kOVU_PATH_MAX - suffix characters. With the suffix added the
  // path has exactly kOVU_PATH_MAX, which leaves no room for the closing NUL. One letter less, as
  // in longest below, just fits.
  const std::string tooLong = "/" + std::string(kOVU_PATH_MAX - suffix - 1, 'd');
  EXPECT_EQ(KVCacheSetStoreRoot(tooLong.c_str()), KVC_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(baseFolder(), m_first.path());
  const std::string longest = tooLong.substr(0, tooLong.size() - 1);
  EXPECT_EQ(KVCacheSetStoreRoot(longest.c_str()), KVC_STATUS_OK);
}

}  // namespace
