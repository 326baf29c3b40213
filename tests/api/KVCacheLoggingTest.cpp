// The logging frame (callback installation, the 1024-byte message buffer,
// levels) and the status texts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"

namespace {

// One delivered log line. The text is copied into a std::string, so the checks do not depend on
// how long the callback's message pointer stays valid.
struct Received {
  KVCLogLevel level;
  std::string text;
};

// The callback is a plain function without a context argument, so its lines go to a static list.
// That list outlives each test, which is why the fixture clears it.
std::vector<Received>& received() {
  static std::vector<Received> lines;
  return lines;
}

void record(KVCLogLevel level, const char* message) { received().push_back({level, message}); }

class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    received().clear();
    ASSERT_EQ(KVCacheSetLoggingMethod(record), 0u);
  }
  // Uninstalls the callback, which is process-wide, so that later tests do not add lines here.
  void TearDown() override {
    KVCacheSetLoggingMethod(nullptr);
    received().clear();
  }
};

TEST_F(Logging, LevelAndFormattedTextReachTheCallback) {
  // Formatted as by printf. The "ERROR:" prefix is part of the format string, while the level
  // travels as a separate argument.
  KVCache::LogMsg(KVC_LOG_ERROR, "ERROR:Couldn't read %s. errno:%d-%s.", "YQ==.kvc", 5, "EIO");
  KVCache::LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
  KVCache::LogMsg(KVC_LOG_INFO, "NO SubDomain with id <%s> found.", "a");
  ASSERT_EQ(received().size(), 3u);
  EXPECT_EQ(received()[0].level, KVC_LOG_ERROR);
  EXPECT_EQ(received()[0].text, "ERROR:Couldn't read YQ==.kvc. errno:5-EIO.");
  EXPECT_EQ(received()[1].level, KVC_LOG_WARNING);
  EXPECT_EQ(received()[1].text, "Warn:Invalid argument subdomain is empty.");
  EXPECT_EQ(received()[2].level, KVC_LOG_INFO);
  EXPECT_EQ(received()[2].text, "NO SubDomain with id <a> found.");
}

TEST_F(Logging, LongMessagesAreCutTo1023Characters) {
  struct Case {
    size_t length;
    size_t delivered;
  };
  // The 1024-byte buffer keeps one byte for the terminating NUL. So 1023 characters arrive whole,
  // 1024 lose their last one, and 5000 are cut to the same 1023.
  const Case cases[] = {{1022, 1022}, {1023, 1023}, {1024, 1023}, {5000, 1023}};
  for (const Case& c : cases) {
    received().clear();
    std::string message;
    // A repeating alphabet instead of one letter, so that a wrong or shifted part of the message
    // would not compare equal to its beginning.
    for (size_t n = 0; n < c.length; ++n) message += static_cast<char>('a' + n % 26);
    // The format is only "%s", so the limit is shown to apply to the text after formatting.
    KVCache::LogMsg(KVC_LOG_INFO, "%s", message.c_str());
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].text, message.substr(0, c.delivered)) << c.length;
  }
}

TEST_F(Logging, NullCallbackDropsMessages) {
  EXPECT_EQ(KVCacheSetLoggingMethod(nullptr), 0u);
  KVCache::LogMsg(KVC_LOG_ERROR, "ERROR:dropped %d", 1);
  // The namespace function and the C function set the same callback. Installing one again does not
  // deliver the message dropped before.
  EXPECT_EQ(KVCache::SetLoggingMethod(record), 0u);
  EXPECT_TRUE(received().empty());
  KVCache::LogMsg(KVC_LOG_INFO, "kept");
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0].text, "kept");
  EXPECT_EQ(KVCache::SetLoggingMethod(nullptr), 0u);
  KVCache::LogMsg(KVC_LOG_INFO, "dropped again");
  EXPECT_EQ(received().size(), 1u);
}

TEST(StatusText, EveryStatusHasItsOwnText) {
  // Written out by hand, so a new status is checked only after it is added here.
  const KVCacheStatus statuses[] = {
      KVC_STATUS_OK,
      KVC_STATUS_MISSING_OBJECT,
      KVC_STATUS_UNUSABLE_CONTENT,
      KVC_STATUS_OBJECT_ALLOC_FAILED,
      KVC_STATUS_INVALID_ARGUMENT,
      KVC_STATUS_NULL_ARGUMENT,
      KVC_STATUS_OUT_OF_MEMORY,
      KVC_STATUS_NULL_LIST_ADDRESS,
      KVC_STATUS_COMMIT_FAILED,
      KVC_STATUS_INHERITED_SESSION,
      KVC_STATUS_SESSION_BUSY,
      KVC_STATUS_NOT_FOUND,
      KVC_STATUS_NO_STORE_FILE,
      KVC_STATUS_READ_FAILED,
      KVC_STATUS_UNREADABLE,
      KVC_STATUS_EMPTY_NAME_OR_TEXT,
      KVC_STATUS_SIZE_UNKNOWN,
      KVC_STATUS_STORE_NOT_CREATED,
      KVC_STATUS_STORE_NOT_WRITABLE,
      KVC_STATUS_OPEN_OR_LOCK_FAILED,
      KVC_STATUS_CIPHER_FAILED,
      KVC_STATUS_DELETE_FAILED,
      KVC_STATUS_READ_NO_MEMORY,
      KVC_STATUS_STORE_MISSING,
      KVC_STATUS_ALREADY_INITIALIZED,
      KVC_STATUS_BAD_DOCUMENT_ARGUMENT,
      KVC_STATUS_PRINT_FAILED,
      KVC_STATUS_INVALID_STORED_VALUE,
      KVC_STATUS_DAMAGED_DOCUMENT,
      KVC_STATUS_CLOCK_UPDATE_FAILED,
      KVC_STATUS_KEY_UNAVAILABLE,
      KVC_STATUS_KEY_REFUSED,
  };
  // 0x6 belongs to no status, so this is the fallback text; a listed status that returns it has no
  // text of its own.
  const std::string unknown = KVCacheStatusText(0x6);
  std::set<std::string> seen;
  for (KVCacheStatus status : statuses) {
    const char* text = KVCacheStatusText(status);
    ASSERT_NE(text, nullptr) << std::hex << status;
    EXPECT_NE(std::string(text), unknown) << std::hex << status;
    // insert() reports false for a text already in the set, which exposes two statuses sharing
    // one.
    EXPECT_TRUE(seen.insert(text).second) << "shared text for 0x" << std::hex << status;
  }
}

TEST(StatusText, KeyProviderStatusesAndUnknownCodes) {
  // These codes share the text of KVC_STATUS_KEY_UNAVAILABLE, up to 0x5FF.
  const KVCacheStatus keyStatuses[] = {0x501, 0x503, 0x5FF};
  for (KVCacheStatus status : keyStatuses) {
    const char* text = KVCacheStatusText(status);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, KVCacheStatusText(KVC_STATUS_KEY_UNAVAILABLE)) << std::hex << status;
  }
  // 0x600 lies just past that last code and must not get the key text. Unknown codes still return
  // a string, never null, and never the text for success.
  const KVCacheStatus unknownStatuses[] = {0x6, 0x9, 0x200, 0x600, 0xFFFFFFFFu};
  for (KVCacheStatus status : unknownStatuses) {
    const char* text = KVCacheStatusText(status);
    ASSERT_NE(text, nullptr);
    EXPECT_STRNE(text, KVCacheStatusText(KVC_STATUS_KEY_UNAVAILABLE)) << std::hex << status;
    EXPECT_STRNE(text, KVCacheStatusText(KVC_STATUS_OK)) << std::hex << status;
  }
}

}  // namespace
