// The compile-time version of KVCache.h is the version of the library the
// program runs with (both come from the project's version).
#include <gtest/gtest.h>

#include <string>

#include "KVCache.h"
#include "session/SessionTestSupport.h"

namespace {

class VersionMacrosTest : public kvctest::TestStoreRoot {};

TEST_F(VersionMacrosTest, TheHeaderStatesTheLibrarysVersion) {
  kvcsession::Session session;
  int major = -1, minor = -1, micro = -1;
  const char* banner = nullptr;
  ASSERT_EQ(KVCacheGetVersion(session, &major, &minor, &micro, &banner), KVC_STATUS_OK);
  EXPECT_EQ(major, KVCACHE_VERSION_MAJOR);
  EXPECT_EQ(minor, KVCACHE_VERSION_MINOR);
  EXPECT_EQ(micro, KVCACHE_VERSION_PATCH);
  const std::string full = std::to_string(KVCACHE_VERSION_MAJOR) + "." +
                           std::to_string(KVCACHE_VERSION_MINOR) + "." +
                           std::to_string(KVCACHE_VERSION_PATCH);
  EXPECT_NE(std::string(banner).find(full), std::string::npos) << banner;
}

#if KVCACHE_VERSION_MAJOR < 1
#error "the version macros must be usable in #if"
#endif

}  // namespace
