// The session's document cache and plain values: loading, creating,
// reading, listing and deleting, time stamps, validity and version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/SessionTestSupport.h"

using kvcsession::documentText;
using kvcsession::fileNameOf;
using kvcsession::freshValue;
using kvcsession::Session;
using kvcsession::takeList;
using kvcsession::writeStoreDocument;

namespace {

// Drives the session calls on plain values and checks the status, the out value and what reaches
// the store folder. Tests seed a sealed file or start from an empty store, open a session, and
// then read, write or delete through it. A session works on its own copy of a subdomain's
// document, so its changes show in its own reads at once but in the files only after a commit.
// Checks of the stored result therefore follow the commit and use a second session or the file's
// text.
class SessionValuesTest : public kvctest::TestStoreRoot {
 protected:
  // The subdomain and the keys go into the XML unescaped, so callers pass names and elements that
  // are already valid there. The default time stamp of 5 is the value the time stamp test looks
  // for to tell a rewritten file from the seeded one.
  void seed(const char* subdomain, const std::string& keys, const char* timeStamp = "5") {
    writeStoreDocument(
        storeFolder(), subdomain,
        documentText(std::string("<node id=\"") + subdomain + "\">" + keys + "</node>", timeStamp));
  }
};

TEST_F(SessionValuesTest, UnknownSubdomainReadsAs0x301AndLeavesTheOutValue) {
  Session session;
  const char* sentinel = "untouched";
  const char* value = sentinel;
  EXPECT_EQ(KVCacheGetValue(session, "nowhere", "k", &value), KVC_STATUS_NO_STORE_FILE);
  // Both sides are const char pointers, so this compares addresses: the failed read must not
  // assign the out value at all.
  EXPECT_EQ(value, sentinel);
  char** list = nullptr;
  EXPECT_EQ(KVCacheGetAllKeysFromSubDomain(session, "nowhere", &list), KVC_STATUS_NO_STORE_FILE);
  EXPECT_EQ(list, nullptr);
}

TEST_F(SessionValuesTest, ValuesOfAStoredSubdomainAreRead) {
  // b keeps its outer spaces, and c is present but empty: it reads as an empty string with status
  // OK, which sets it apart from a missing key.
  seed("apps", "<key id=\"a\">1</key><key id=\"b\">  two  </key><key id=\"c\"></key>");
  Session session;
  struct Case {
    const char* key;
    KVCacheStatus status;
    const char* value;
  } cases[] = {{"a", KVC_STATUS_OK, "1"},
               {"b", KVC_STATUS_OK, "  two  "},
               {"c", KVC_STATUS_OK, ""},
               {"missing", KVC_STATUS_NOT_FOUND, nullptr}};
  for (const Case& c : cases) {
    const char* value = nullptr;
    EXPECT_EQ(KVCacheGetValue(session, "apps", c.key, &value), c.status) << c.key;
    if (c.value) {
      ASSERT_NE(value, nullptr) << c.key;
      EXPECT_STREQ(value, c.value) << c.key;
    }
  }
  char** list = nullptr;
  ASSERT_EQ(KVCacheGetAllKeysFromSubDomain(session, "apps", &list), KVC_STATUS_OK);
  EXPECT_EQ(takeList(session, list), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SessionValuesTest, SetValueOnANewSubdomainCreatesItsDocument) {
  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "fresh", "k2", "v2"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheSetValue(session, "fresh", "k1", "v1"), KVC_STATUS_OK);
  const char* value = nullptr;
  ASSERT_EQ(KVCacheGetValue(session, "fresh", "k1", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "v1");
  char** list = nullptr;
  ASSERT_EQ(KVCacheGetAllKeysFromSubDomain(session, "fresh", &list), KVC_STATUS_OK);
  // The list follows the order in which the keys were set; it is not sorted.
  EXPECT_EQ(takeList(session, list), (std::vector<std::string>{"k2", "k1"}));
  // Nothing reaches the store before the commit.
  EXPECT_FALSE(kvctest::fileExists(storePath(fileNameOf("fresh"))));
}

TEST_F(SessionValuesTest, AFailedWriteToANewSubdomainLeavesNoDocument) {
  Session session;
  // An empty value is refused, and the refused write must not leave an empty document in the
  // session. If it did, the read below would find a document without the key instead of no file,
  // and the commit would have something to write.
  EXPECT_EQ(KVCacheSetValue(session, "fresh", "k", ""), KVC_STATUS_INVALID_ARGUMENT);
  const char* value = nullptr;
  EXPECT_EQ(KVCacheGetValue(session, "fresh", "k", &value), KVC_STATUS_NO_STORE_FILE);
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_FALSE(kvctest::fileExists(storeFolder()));
}

TEST_F(SessionValuesTest, ADeletedSubdomainAnswers0x207UntilWrittenAgain) {
  struct Case {
    const char* name;
    bool stored;  // a file exists, or the subdomain is created in the session
  } cases[] = {{"stored", true}, {"created", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) seed(c.name, "<key id=\"a\">1</key>");
    Session session;
    if (!c.stored) {
      ASSERT_EQ(KVCacheSetValue(session, c.name, "a", "1"), KVC_STATUS_OK);
    }
    // The two cases reach the same state from different sides: one hides a file that is still in
    // the store, the other drops a document that only the session held. Both must answer 0x207,
    // not the 0x301 of a subdomain that never existed.
    ASSERT_EQ(KVCacheDeleteSubDomain(session, c.name), KVC_STATUS_OK);

    const char* value = nullptr;
    char** list = nullptr;
    EXPECT_EQ(KVCacheGetValue(session, c.name, "a", &value), KVC_STATUS_NOT_FOUND);
    EXPECT_EQ(KVCacheGetAllKeysFromSubDomain(session, c.name, &list), KVC_STATUS_NOT_FOUND);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(KVCacheDeleteKeyInSubDomain(session, c.name, "a"), KVC_STATUS_NOT_FOUND);

    // A write revives the subdomain with only the new key.
    ASSERT_EQ(KVCacheSetValue(session, c.name, "b", "2"), KVC_STATUS_OK);
    // In the stored case the file still holds a, because nothing was committed, so the revived
    // document must not take its keys from there.
    EXPECT_EQ(KVCacheGetValue(session, c.name, "a", &value), KVC_STATUS_NOT_FOUND);
    ASSERT_EQ(KVCacheGetValue(session, c.name, "b", &value), KVC_STATUS_OK);
    EXPECT_STREQ(value, "2");
  }
}

TEST_F(SessionValuesTest, DeletingWhatExistsNowhereIs0x301) {
  Session session;
  EXPECT_EQ(KVCacheDeleteSubDomain(session, "nowhere"), KVC_STATUS_NO_STORE_FILE);
  // Empties the log so that the line checked below can only come from the key deletion.
  kvctest::clearLog();
  EXPECT_EQ(KVCacheDeleteKeyInSubDomain(session, "nowhere", "k"), KVC_STATUS_NO_STORE_FILE);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Failed to generate cache document <nowhere>."));
  EXPECT_FALSE(kvctest::fileExists(storeFolder()));
}

TEST_F(SessionValuesTest, DeletingKeysWorksOnTheCachedDocument) {
  seed("apps", "<key id=\"a\">1</key><key id=\"b\">2</key>");
  Session session;
  ASSERT_EQ(KVCacheDeleteKeyInSubDomain(session, "apps", "a"), KVC_STATUS_OK);
  const char* value = nullptr;
  EXPECT_EQ(KVCacheGetValue(session, "apps", "a", &value), KVC_STATUS_NOT_FOUND);
  ASSERT_EQ(KVCacheGetValue(session, "apps", "b", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "2");
  EXPECT_EQ(KVCacheDeleteKeyInSubDomain(session, "apps", "a"), KVC_STATUS_NOT_FOUND);
}

TEST_F(SessionValuesTest, ADamagedFileIsMovedAsideAndTheSubdomainStartsAfresh) {
  kvcsession::makeFolders(storeFolder());
  const std::string path = storePath(fileNameOf("broken"));
  kvctest::writeFile(path, "<KVCInfo><node id=\"broken\">");
  Session session;
  const char* value = nullptr;
  EXPECT_EQ(KVCacheGetValue(session, "broken", "k", &value), KVC_STATUS_DAMAGED_DOCUMENT);
  EXPECT_FALSE(kvctest::fileExists(path));
  EXPECT_EQ(kvctest::readFile(path + ".damaged"), "<KVCInfo><node id=\"broken\">");
  // The damage is reported once: the first read moved the file away, so the second finds none.
  EXPECT_EQ(KVCacheGetValue(session, "broken", "k", &value), KVC_STATUS_NO_STORE_FILE);

  ASSERT_EQ(KVCacheSetValue(session, "broken", "k", "new"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_EQ(freshValue("broken", "k"),
            std::make_pair(KVCacheStatus(KVC_STATUS_OK), std::string("new")));
}

TEST_F(SessionValuesTest, ResettingTimeStampsStampsEveryCachedDocument) {
  Session empty;
  EXPECT_EQ(KVCacheResetCachedDocumentsTimeStamp(empty), KVC_STATUS_OK);

  seed("read", "<key id=\"a\">1</key>");
  seed("deleted", "<key id=\"a\">1</key>");
  Session session;
  const char* value = nullptr;
  // The reset stamps what the session has cached. The read brings in one document and the deletion
  // the other, so both calls must come before it.
  ASSERT_EQ(KVCacheGetValue(session, "read", "a", &value), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheDeleteSubDomain(session, "deleted"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheResetCachedDocumentsTimeStamp(session), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);

  // Both files are rewritten with a new time stamp; the deleted subdomain's
  // file is rewritten without its node instead of being deleted.
  for (const char* subdomain : {"read", "deleted"}) {
    std::string text = kvctest::readFile(storePath(fileNameOf(subdomain)));
    EXPECT_NE(text.find("<key id=\"TimeStamp\">"), std::string::npos) << subdomain;
    EXPECT_EQ(text.find("<key id=\"TimeStamp\">5</key>"), std::string::npos) << subdomain;
  }
  EXPECT_EQ(freshValue("read", "a").second, "1");
  // 0x207 rather than 0x301 shows that the file is still there and only the node is gone.
  EXPECT_EQ(freshValue("deleted", "a").first, KVC_STATUS_NOT_FOUND);
}

TEST_F(SessionValuesTest, IsValidReportsTheStoreFolder) {
  Session session;
  bool valid = true;
  kvctest::clearLog();
  EXPECT_EQ(KVCacheIsValid(session, nullptr), KVC_STATUS_NULL_ARGUMENT);
  EXPECT_TRUE(kvctest::capturedLog().empty());
  EXPECT_EQ(KVCacheIsValid(session, &valid), KVC_STATUS_STORE_MISSING);
  EXPECT_FALSE(valid);
  kvcsession::makeFolders(storeFolder());
  EXPECT_EQ(KVCacheIsValid(session, &valid), KVC_STATUS_OK);
  EXPECT_TRUE(valid);
}

TEST_F(SessionValuesTest, VersionFillsWhatIsAskedFor) {
  Session session;
  EXPECT_EQ(KVCacheGetVersion(session, nullptr, nullptr, nullptr, nullptr), KVC_STATUS_OK);
  // The -1 marks show which numbers a call filled: minor stays -1 after the first call because its
  // pointer was null.
  int major = -1, minor = -1, micro = -1;
  const char* banner = nullptr;
  EXPECT_EQ(KVCacheGetVersion(session, &major, nullptr, &micro, nullptr), KVC_STATUS_OK);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, -1);
  EXPECT_EQ(micro, 3);
  EXPECT_EQ(KVCacheGetVersion(session, nullptr, &minor, nullptr, &banner), KVC_STATUS_OK);
  EXPECT_EQ(minor, 0);
  EXPECT_STREQ(banner, "KVCache 1.0 Release (build 1.0.3.1)");
}

TEST_F(SessionValuesTest, TheSessionTypeIsReportedBack) {
  // Uses the interface directly, because the Session guard creates its sessions with the fixed
  // type 7.
  for (KVCacheType type : {0u, 42u, 0xFFFFu, 0xFFFFFFFFu}) {
    KVCacheSessionRef ref = nullptr;
    ASSERT_EQ(KVCacheCreateSession(type, &ref), KVC_STATUS_OK);
    EXPECT_EQ(KVCacheGetSessionType(ref), type);
    EXPECT_EQ(KVCacheCloseSession(ref, false), KVC_STATUS_OK);
  }
  // Creating a session reads and writes nothing.
  EXPECT_FALSE(kvctest::fileExists(storeFolder()));
}

TEST_F(SessionValuesTest, ACachedSubdomainIsASnapshotUntilTheCommit) {
  seed("apps", "<key id=\"k\">old</key>");
  Session reader;
  const char* value = nullptr;
  ASSERT_EQ(KVCacheGetValue(reader, "apps", "k", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "old");
  {
    Session writer;
    ASSERT_EQ(KVCacheSetValue(writer, "apps", "k", "new"), KVC_STATUS_OK);
    ASSERT_EQ(writer.close(true), KVC_STATUS_OK);
  }
  // The writer has committed and closed by now, yet the reader still answers from the document it
  // cached at its first read. Its own commit, though it changed nothing, ends that snapshot, and
  // the next read takes the file's new value.
  ASSERT_EQ(KVCacheGetValue(reader, "apps", "k", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "old");
  ASSERT_EQ(KVCacheCommitSession(reader), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheGetValue(reader, "apps", "k", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "new");
}

}  // namespace
