// Reads, commits and listings never ask a store file or journal for its
// times.  On file systems with fine-grained time stamps a file whose times
// were read gets a fresh stamp at its next write, which turns the data
// flush of every commit after such a look into a metadata flush as well.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/FileSystem.h"
#include "session/SessionTestSupport.h"

using kvcsession::freshValue;
using kvcsession::Session;

namespace {

bool isStoreEntry(const std::string& name) {
  auto endsWith = [&](const char* tail) {
    const std::string t(tail);
    return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
  };
  return endsWith(".kvc") || endsWith(".journal");
}

// Counts the looks at store files and journals, by whether they asked for
// the times.
class TimesCounter : public kvc_platform::FileSystem {
 public:
  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    const int fd = FileSystem::openAt(folder, name, flags, mode);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (fd >= 0) m_names[fd] = name != nullptr ? name : "";
    return fd;
  }
  int close(int fd) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_names.erase(fd);
    }
    return FileSystem::close(fd);
  }
  int stat(int fd, struct stat* st, kvc_platform::StatTimes times) override {
    std::string name;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      auto it = m_names.find(fd);
      if (it != m_names.end()) name = it->second;
    }
    note(name, times);
    return FileSystem::stat(fd, st, times);
  }
  int statAt(int folder, const char* name, struct stat* st, int flags,
             kvc_platform::StatTimes times) override {
    note(name != nullptr ? name : "", times);
    return FileSystem::statAt(folder, name, st, flags, times);
  }

  int withTimes() const { return m_withTimes; }
  int withoutTimes() const { return m_withoutTimes; }
  std::string lastWithTimes() const { return m_lastWithTimes; }

 private:
  void note(const std::string& name, kvc_platform::StatTimes times) {
    if (!isStoreEntry(name)) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (times == kvc_platform::StatTimes::Wanted) {
      ++m_withTimes;
      m_lastWithTimes = name;
    } else {
      ++m_withoutTimes;
    }
  }

  mutable std::mutex m_mutex;
  std::map<int, std::string> m_names;
  int m_withTimes = 0;
  int m_withoutTimes = 0;
  std::string m_lastWithTimes;
};

class SessionStatTimesTest : public kvctest::TestStoreRoot {};

TEST_F(SessionStatTimesTest, ReadsCommitsAndListingsLeaveTheTimesAlone) {
  TimesCounter layer;
  kvc_platform::ScopedFileSystem scoped(layer);
  for (int round = 0; round < 3; ++round) {
    for (const char* subdomain : {"alpha", "beta"}) {
      Session session;
      const std::string value = "v" + std::to_string(round);
      ASSERT_EQ(KVCacheSetValue(session, subdomain, "k", value.c_str()), KVC_STATUS_OK);
      ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
      // The read after the commit, in the committing session.
      char* got = nullptr;
      ASSERT_EQ(KVCacheCopyValue(session, subdomain, "k", &got), KVC_STATUS_OK);
      EXPECT_EQ(std::string(got), value);
      std::free(got);
    }
    EXPECT_EQ(freshValue("alpha", "k").second, "v" + std::to_string(round));
    Session lister;
    char** list = nullptr;
    ASSERT_EQ(KVCacheGetAllSubDomains(lister, &list), KVC_STATUS_OK);
    EXPECT_EQ(kvcsession::takeList(lister, list).size(), 2u);
  }
  {
    Session session;
    ASSERT_EQ(KVCacheDeleteSubDomain(session, "beta"), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  }
  EXPECT_GT(layer.withoutTimes(), 0) << "the layer saw no look at a store file";
  EXPECT_EQ(layer.withTimes(), 0) << "last asked for the times of " << layer.lastWithTimes();
}

}  // namespace
