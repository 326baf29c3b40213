// Runs the plain-C client of KVCache.h (AppHeaderClient.c, compiled as C11)
// against a temporary store folder.
#include <gtest/gtest.h>

#include <string>

#include "KVCache.h"
#include "testutil/TestStore.h"

extern "C" KVCacheStatus kvc_c_app_round_trip(const char* root, const char* subdomain,
                                              const char* key, const char* value);

namespace {

TEST(AppCClientTest, WritesCommitsReadsBackAndDeletesInTheChosenStore) {
  kvctest::TempDir root;
  const std::string file = root.path() + "/Orlyn/KVCache/Yy1hcHA=.kvc";  // "c-app"
  EXPECT_EQ(kvc_c_app_round_trip(root.path().c_str(), "c-app", "greeting", "hello from C"),
            KVC_STATUS_OK);
  // The store was made under the chosen folder; the subdomain's file is gone
  // again and the features document remains, now without its features.
  EXPECT_TRUE(kvctest::fileExists(root.path() + "/Orlyn/KVCache"));
  EXPECT_FALSE(kvctest::fileExists(file));
}

}  // namespace
