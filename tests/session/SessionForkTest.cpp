// A session belongs to its process: a child of fork() holds a copy of its
// parent's session, uncommitted changes included, and every use of that
// copy is refused (0xB, with a line saying why), so that the parent's
// changes are committed once, by the parent.  Real fork, real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "KVCache.hpp"
#include "session/SessionTestSupport.h"

using kvcsession::freshValue;
using kvcsession::Session;

namespace {

class SessionForkTest : public kvctest::TestStoreRoot {};

struct Inherited {
  KVCacheSessionRef c;
  const kvcache::Session* cpp;
};

// The child's checks; its exit status is the number of the first that
// failed (0: all held).
int useInheritedSessions(void* arg) {
  const Inherited& inherited = *static_cast<Inherited*>(arg);
  const char* value = nullptr;
  if (KVCacheCommitSession(inherited.c) != KVC_STATUS_INHERITED_SESSION) return 1;
  if (!kvctest::loggedContaining("a child of fork(), may not use it")) return 2;
  if (KVCacheGetValue(inherited.c, "forked", "k", &value) != KVC_STATUS_INHERITED_SESSION) return 3;
  if (KVCacheSetValue(inherited.c, "forked", "child", "1") != KVC_STATUS_INHERITED_SESSION)
    return 4;
  try {
    inherited.cpp->get("forked", "k");
    return 5;
  } catch (const kvcache::Error& error) {
    if (error.status() != KVC_STATUS_INHERITED_SESSION) return 6;
  }
  // Closing the copy commits nothing, and the handle is gone in the child.
  if (KVCacheCloseSession(inherited.c, true) != KVC_STATUS_INHERITED_SESSION) return 7;
  if (KVCacheGetValue(inherited.c, "forked", "k", &value) != KVC_STATUS_INVALID_ARGUMENT) return 8;
  // A session of the child's own works as any.
  KVCacheSessionRef own = nullptr;
  if (KVCacheCreateSession(1, &own) != KVC_STATUS_OK) return 9;
  if (KVCacheGetValue(own, "seed", "k", &value) != KVC_STATUS_OK) return 10;
  if (KVCacheCloseSession(own, false) != KVC_STATUS_OK) return 11;
  return 0;
}

TEST_F(SessionForkTest, AChildCannotUseOrCommitItsParentsSessions) {
  {
    Session seed;
    ASSERT_EQ(KVCacheSetValue(seed, "seed", "k", "s"), KVC_STATUS_OK);
    ASSERT_EQ(seed.close(true), KVC_STATUS_OK);
  }
  Session parent;
  kvcache::Session cpp;
  ASSERT_EQ(KVCacheSetValue(parent, "forked", "k", "parent"), KVC_STATUS_OK);
  cpp.set("forked", "cpp", "parent");
  Inherited inherited{parent, &cpp};
  EXPECT_EQ(kvctest::runInChild(useInheritedSessions, &inherited), 0);

  // Nothing of the parent's changes reached the store from the child.
  EXPECT_EQ(freshValue("forked", "k").first, KVC_STATUS_NO_STORE_FILE);
  EXPECT_EQ(KVCacheCommitSession(parent), KVC_STATUS_OK);
  cpp.commit();
  EXPECT_EQ(freshValue("forked", "k").second, "parent");
  EXPECT_EQ(freshValue("forked", "cpp").second, "parent");
  EXPECT_EQ(freshValue("forked", "child").first, KVC_STATUS_NOT_FOUND);
}

}  // namespace
