// Commit and close within one process: what is written, deleted or left
// alone, what happens when the file changed on disk between the session's
// load and its commit, and how failures are reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "document/KVCacheIds.h"
#include "session/KVCacheSession.h"
#include "session/SessionTestSupport.h"
#include "store/KVCacheStore.h"

using kvcsession::documentText;
using kvcsession::fileNameOf;
using kvcsession::freshKeys;
using kvcsession::freshValue;
using kvcsession::Session;
using kvcsession::writeStoreDocument;

namespace {

using Keys = std::vector<std::string>;

class SessionCommitTest : public kvctest::TestStoreRoot {
 protected:
  // Puts the keys into a node whose id is the subdomain: seed("apps", "<key id=\"a\">1</key>")
  // stores <node id="apps"> around that one key. The keys go in as raw markup, so a caller has to
  // escape values itself. Called while a session is open, it plays the part of another writer
  // changing the file.
  void seed(const char* subdomain, const std::string& keys) {
    writeStoreDocument(
        storeFolder(), subdomain,
        documentText(std::string("<node id=\"") + subdomain + "\">" + keys + "</node>"));
  }
  std::string pathOf(const char* subdomain) { return storePath(fileNameOf(subdomain)); }
};

TEST_F(SessionCommitTest, AnEmptySessionCommitsWithoutTouchingTheStore) {
  Session session;
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  // With nothing to write, the commit must not even create the store folder.
  EXPECT_FALSE(kvctest::fileExists(storeFolder()));
}

TEST_F(SessionCommitTest, ASessionThatOnlyReadRewritesNothing) {
  seed("apps", "<key id=\"a\">1</key>");
  // The whole text is compared later, so a rewrite that kept the keys but changed the layout or
  // the metadata would show as well.
  const std::string before = kvctest::readFile(pathOf("apps"));
  Session session;
  const char* value = nullptr;
  ASSERT_EQ(KVCacheGetValue(session, "apps", "a", &value), KVC_STATUS_OK);
  char** list = nullptr;
  // Listing goes through the store files too, and must no more mark a document as changed than
  // reading one value does.
  ASSERT_EQ(KVCacheGetAllSubDomains(session, &list), KVC_STATUS_OK);
  kvcsession::takeList(session, list);
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_EQ(kvctest::readFile(pathOf("apps")), before);
}

TEST_F(SessionCommitTest, ANewSubdomainIsWrittenFromTheTemplateOnOneLine) {
  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "fresh", "k", "a < b & \"c\""), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);

  EXPECT_EQ(kvctest::fileMode(storeFolder()), 0777u);
  const std::string text = kvctest::readFile(pathOf("fresh"));
  // The prefix stops right before the time stamp's value, which differs from run to run. The
  // search below starts again at the </node> that closes the metadata node, so the value itself is
  // never compared.
  const std::string prefix =
      "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key id=\"IsValid\">1</key>"
      "<key id=\"TimeStamp\">";
  EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  EXPECT_NE(text.find("</node><node id=\"fresh\"><key id=\"k\">a &lt; b &amp; &quot;c&quot;</key>"
                      "</node>"),
            std::string::npos)
      << text;
  // One line means no line break and no blank between two tags. The value cannot trip the second
  // check, because its own "<" is stored as &lt;.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("> <"), std::string::npos);
  // Reading must undo the escaping: the stored a &lt; b &amp; &quot;c&quot; comes back as the text
  // that was set.
  EXPECT_EQ(freshValue("fresh", "k").second, "a < b & \"c\"");
}

TEST_F(SessionCommitTest, ANewSubdomainFileIsWritableByEveryUserWhateverTheUmask) {
  // Other users' processes must be able to commit to the file later.
  const mode_t previous = ::umask(077);
  Session session;
  // Both statuses are kept and checked only after the old umask is back. A failing ASSERT returns
  // from the test at once, and would leave the mask of 077 in force for the tests that run after
  // it in this process.
  KVCacheStatus set = KVCacheSetValue(session, "shared", "k", "v");
  KVCacheStatus committed = KVCacheCommitSession(session);
  ::umask(previous);
  ASSERT_EQ(set, KVC_STATUS_OK);
  ASSERT_EQ(committed, KVC_STATUS_OK);
  // Under a umask of 077, modes merely passed at creation would come out as 0700 for the folder
  // and 0600 for the file. The full modes show that the commit does not depend on the mask.
  EXPECT_EQ(kvctest::fileMode(storeFolder()), 0777u);
  EXPECT_EQ(kvctest::fileMode(pathOf("shared")), 0666u);
}

TEST_F(SessionCommitTest, ASubdomainWhoseFileNameIsNearTheLimitCommits) {
  // 185 bytes make a 252-character file name: the file fits, NAME.journal
  // would not, so its journal gets the fixed-length derived name.
  const std::string subdomain(185, 's');
  const std::string file = fileNameOf(subdomain.c_str());
  EXPECT_EQ(file.size(), 252u);
  // The 252 characters plus the 8 of ".journal" make 260, over the limit of 255 given here, so the
  // derived name is chosen.
  const std::string journal = KVCacheStore::journalNameFor(file, 255);
  EXPECT_EQ(journal.compare(0, 5, "kvcj-"), 0) << journal;
  // The first round creates the file and its journal; the second commits a longer value with both
  // already there. After each round the journal must still exist and read as idle, under the name
  // worked out above.
  for (const char* value : {"first", "second, longer"}) {
    Session session;
    ASSERT_EQ(KVCacheSetValue(session, subdomain.c_str(), "k", value), KVC_STATUS_OK);
    EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK) << value;
    EXPECT_EQ(freshValue(subdomain.c_str(), "k").second, value);
    EXPECT_EQ(KVCacheStore::journalState(kvctest::readFile(storePath(journal))),
              KVCacheStore::JournalState::Idle)
        << value;
  }
  // Deletion finds the journal by the same name.
  Session session;
  ASSERT_EQ(KVCacheDeleteSubDomain(session, subdomain.c_str()), KVC_STATUS_OK);
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_FALSE(kvctest::fileExists(storePath(journal)));
  EXPECT_FALSE(kvctest::fileExists(storePath(file)));
}

TEST_F(SessionCommitTest, ASubdomainWhoseFileNameCannotExistIsAnInvalidArgument) {
  // 187 bytes make a 256-character file name, one more than the folder takes.
  const std::string subdomain(187, 's');
  Session session;
  kvctest::clearLog();
  EXPECT_EQ(KVCacheSetValue(session, subdomain.c_str(), "k", "v"), KVC_STATUS_INVALID_ARGUMENT);
  EXPECT_TRUE(kvctest::loggedContaining("longer than its folder allows"));
  const char* value = nullptr;
  // Reading is refused with the same status as setting, not answered as a subdomain that has no
  // file yet.
  EXPECT_EQ(KVCacheGetValue(session, subdomain.c_str(), "k", &value), KVC_STATUS_INVALID_ARGUMENT);
  // The refused calls leave nothing behind in the session that could make a later commit fail.
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
}

TEST_F(SessionCommitTest, ADeletedStoredSubdomainLosesItsFile) {
  seed("apps", "<key id=\"a\">1</key>");
  Session session;
  ASSERT_EQ(KVCacheDeleteSubDomain(session, "apps"), KVC_STATUS_OK);
  // Deleting only changes the session; the file stays until the commit.
  EXPECT_TRUE(kvctest::fileExists(pathOf("apps")));
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_FALSE(kvctest::fileExists(pathOf("apps")));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "KVC DOCUMENT WITH STATUS 'Remove'-(apps)."));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Remove status:0."));
}

TEST_F(SessionCommitTest, AFailedDocumentFailsTheCommitButNotTheOthers) {
  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "a-first", "k", "1"), KVC_STATUS_OK);
  // Created and deleted in the same session: there is no file to delete.
  ASSERT_EQ(KVCacheSetValue(session, "b-gone", "k", "2"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheDeleteSubDomain(session, "b-gone"), KVC_STATUS_OK);
  // The failing document stands between the two good ones, both by name and by order of use. A
  // commit that stopped at its first failure would therefore lose c-last in either order.
  ASSERT_EQ(KVCacheSetValue(session, "c-last", "k", "3"), KVC_STATUS_OK);

  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_COMMIT_FAILED);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Remove status:769."));
  EXPECT_FALSE(kvctest::fileExists(pathOf("b-gone")));
  EXPECT_EQ(freshValue("a-first", "k").second, "1");
  EXPECT_EQ(freshValue("c-last", "k").second, "3");

  // The cache was emptied: the session goes on from the files.
  const char* value = nullptr;
  EXPECT_EQ(KVCacheGetValue(session, "b-gone", "k", &value), KVC_STATUS_NO_STORE_FILE);
  ASSERT_EQ(KVCacheGetValue(session, "a-first", "k", &value), KVC_STATUS_OK);
  EXPECT_STREQ(value, "1");
}

// A text larger than a store file may hold is never written: the commit
// fails, the file keeps what it held, and the line names the file.
TEST_F(SessionCommitTest, ATextTooLargeForAStoreFileFailsTheCommitAndNamesTheFile) {
  // The value alone is 64 MiB (67108864 bytes), and the markup around it comes on top.
  const std::string huge(64u << 20, 'h');
  // The round without a file has to come first, as the other one seeds a file that stays in the
  // store.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "stored subdomain" : "new subdomain");
    if (existing) seed("big", "<key id=\"k\">old</key>");
    kvctest::clearLog();
    {
      Session session;
      ASSERT_EQ(KVCacheSetValue(session, "big", "k", huge.c_str()), KVC_STATUS_OK);
      EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_COMMIT_FAILED);
    }
    EXPECT_TRUE(
        kvctest::loggedContaining("ERROR:The kvc document for " + pathOf("big") + " would be "));
    if (existing) {
      EXPECT_EQ(freshValue("big", "k").second, "old");
    } else {
      // A first commit creates the store file to queue on, so a failed one has to take it away
      // again.
      EXPECT_FALSE(kvctest::fileExists(pathOf("big")));
    }
  }
}

TEST_F(SessionCommitTest, ASubdomainWhoseFileCannotBeCreatedIsRefusedAndTheOthersCommit) {
  // 300 bytes give a file name longer than any file system takes.
  const std::string longName(300, 'x');
  Session session;
  // The name is refused when the key is set, so the commit has only "short" to write and succeeds.
  ASSERT_EQ(KVCacheSetValue(session, longName.c_str(), "k", "v"), KVC_STATUS_INVALID_ARGUMENT);
  ASSERT_EQ(KVCacheSetValue(session, "short", "k", "v"), KVC_STATUS_OK);
  EXPECT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_EQ(kvcsession::folderEntries(storeFolder()), Keys{fileNameOf("short")});
}

TEST_F(SessionCommitTest, CloseCommitsOnlyWhenAsked) {
  // The order matters: both rounds use the same subdomain, and once the committing round has
  // written the file, the other could no longer show that nothing was written.
  struct Case {
    bool commit;
    bool written;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commit);
    KVCacheSessionRef ref = nullptr;
    ASSERT_EQ(KVCacheCreateSession(1, &ref), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheSetValue(ref, "closing", "k", "v"), KVC_STATUS_OK);
    EXPECT_EQ(KVCacheCloseSession(ref, c.commit), KVC_STATUS_OK);
    EXPECT_EQ(kvctest::fileExists(pathOf("closing")), c.written);
  }
}

TEST_F(SessionCommitTest, CloseReportsAFailedCommit) {
  KVCacheSessionRef ref = nullptr;
  ASSERT_EQ(KVCacheCreateSession(1, &ref), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheSetValue(ref, "gone", "k", "v"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheDeleteSubDomain(ref, "gone"), KVC_STATUS_OK);
  // Setting and then deleting a new subdomain leaves no file to remove, which fails the commit.
  // Close has to pass that failure on instead of reporting its own success.
  EXPECT_EQ(KVCacheCloseSession(ref, true), KVC_STATUS_COMMIT_FAILED);
  EXPECT_FALSE(kvctest::fileExists(pathOf("gone")));
}

// What the commit writes when the file changed on disk after the session
// loaded it (the session read "base" and set "mine").
TEST_F(SessionCommitTest, TheCommitFollowsWhatIsOnDiskAtCommitTime) {
  // The expected keys follow from what the commit finds. With no document left (deleted, emptied,
  // folder) only the session's own change is written, so "base" does not come back. A damaged file
  // cannot be merged into, so everything the session had loaded is written, including "other",
  // which it never asked for. A rewritten file is merged into: "other" stays gone, "theirs" stays,
  // and "mine" is added.
  enum Change { kDeleted, kEmptied, kDamaged, kReplacedByFolder, kRewritten };
  struct Case {
    const char* name;
    Change change;
    KVCacheStatus status;
    Keys keys;  // as a fresh session lists them afterwards
  } cases[] = {
      {"deleted", kDeleted, KVC_STATUS_OK, {"mine"}},
      {"emptied", kEmptied, KVC_STATUS_OK, {"mine"}},
      {"damaged", kDamaged, KVC_STATUS_OK, {"base", "other", "mine"}},
      {"folder", kReplacedByFolder, KVC_STATUS_OK, {"mine"}},
      {"rewritten", kRewritten, KVC_STATUS_OK, {"base", "theirs", "mine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.name, "<key id=\"base\">1</key><key id=\"other\">2</key>");
    const std::string path = pathOf(c.name);
    Session session;
    const char* value = nullptr;
    // This read makes the session load the file before it changes on disk. Without it the session
    // would not hold the old "base" and "other" that the damaged case expects.
    ASSERT_EQ(KVCacheGetValue(session, c.name, "base", &value), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheSetValue(session, c.name, "mine", "P"), KVC_STATUS_OK);

    switch (c.change) {
      case kDeleted:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
      case kEmptied:
        kvctest::writeFile(path, "");
        break;
      case kDamaged:
        kvctest::writeFile(path, "<KVCInfo><node");
        break;
      case kReplacedByFolder:
        // mkdir fails while a file of that name exists, so the file goes first. The new folder is
        // empty, and that is the one kind of folder this case covers.
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
      case kRewritten:
        seed(c.name, "<key id=\"base\">1</key><key id=\"theirs\">T</key>");
        break;
    }
    // Cleared after the change, so that the log checks below see lines from the commit onwards.
    kvctest::clearLog();
    EXPECT_EQ(KVCacheCommitSession(session), c.status);

    if (c.change == kReplacedByFolder) {
      // An entry that is no store file is replaced, as a missing file would be.
      EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Removed " + path +
                                                    ", which is an empty folder, to write the "
                                                    "cache doc there."));
    }
    // The lists are compared in order: stored keys keep their places and the session's new key
    // comes last.
    EXPECT_EQ(freshKeys(c.name), c.keys);
    EXPECT_EQ(freshValue(c.name, "mine").second, "P");
    if (c.change == kDamaged) {
      EXPECT_TRUE(kvctest::logged(
          KVC_LOG_WARNING, std::string("Warn:Document in the store is corrupted <") + c.name +
                               ">. Writing the cached doc into the store."));
      // The damaged text is not lost: it is kept unchanged beside the store file, under the added
      // ending ".damaged".
      EXPECT_EQ(kvctest::readFile(path + ".damaged"), "<KVCInfo><node");
    }
    if (c.change == kRewritten) {
      EXPECT_EQ(freshValue(c.name, "theirs").second, "T");
    }
  }
}

TEST_F(SessionCommitTest, KeysTheSessionOnlyReadKeepTheirStoredValue) {
  seed("apps", "<key id=\"a\">1</key><key id=\"b\">1</key>");
  Session session;
  const char* value = nullptr;
  ASSERT_EQ(KVCacheGetValue(session, "apps", "a", &value), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheSetValue(session, "apps", "b", "mine"), KVC_STATUS_OK);
  // Another writer changes "a" after the session read it as 1. If the commit wrote back its whole
  // loaded document, "a" would return to 1; only "b", which the session set, may be replaced.
  seed("apps", "<key id=\"a\">theirs</key><key id=\"b\">1</key>");
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  EXPECT_EQ(freshValue("apps", "a").second, "theirs");
  EXPECT_EQ(freshValue("apps", "b").second, "mine");
}

// A stored CDATA section keeps its form when the session changes its value,
// whether the session answers from the stored text or from the tree, and
// when the commit merges into a file that changed since the session read it.
TEST_F(SessionCommitTest, AChangedValueKeepsItsStoredCDataSection) {
  // The read mode is a static setting of KVCache, shared by the sessions of this process. The
  // destructor puts it back to true even when an ASSERT leaves the test early; it does not
  // remember the earlier value.
  struct RestoreReadMode {
    ~RestoreReadMode() { KVCache::setReadsWithoutTree(true); }
  } restore;
  for (bool withoutTree : {true, false}) {
    for (bool changedOnDisk : {false, true}) {
      SCOPED_TRACE(std::string(withoutTree ? "stored text" : "tree") +
                   (changedOnDisk ? ", file changed before the commit" : ""));
      KVCache::setReadsWithoutTree(withoutTree);
      seed("apps", "<key id=\"k\"><![CDATA[old]]></key><key id=\"o\">1</key>");
      Session session;
      ASSERT_EQ(KVCacheSetValue(session, "apps", "k", "new <value>"), KVC_STATUS_OK);
      // The rewritten file also swaps the two keys, so the merge has to find "k" by its id and not
      // by its place.
      if (changedOnDisk) seed("apps", "<key id=\"o\">2</key><key id=\"k\"><![CDATA[x]]></key>");
      ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
      const std::string text = kvctest::readFile(pathOf("apps"));
      // The angle brackets stand unescaped, as CDATA allows. Had the section been turned into
      // plain text, the value would read new &lt;value&gt; and the search would fail.
      EXPECT_NE(text.find("<key id=\"k\"><![CDATA[new <value>]]></key>"), std::string::npos)
          << text;
      EXPECT_EQ(freshValue("apps", "k").second, "new <value>");
      // "o" was never set by the session, so it follows the disk: 2 after the rewrite, otherwise
      // the seeded 1.
      EXPECT_EQ(freshValue("apps", "o").second, changedOnDisk ? "2" : "1");
    }
  }
}

TEST_F(SessionCommitTest, TheSessionStaysOpenAfterACommit) {
  Session session;
  ASSERT_EQ(KVCacheSetValue(session, "apps", "a", "1"), KVC_STATUS_OK);
  ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
  bool valid = false;
  EXPECT_EQ(KVCacheIsValid(session, &valid), KVC_STATUS_OK);
  EXPECT_TRUE(valid);
  // The second change builds on the first commit: closing must add "b" to the stored document
  // without losing "a".
  ASSERT_EQ(KVCacheSetValue(session, "apps", "b", "2"), KVC_STATUS_OK);
  ASSERT_EQ(session.close(true), KVC_STATUS_OK);
  EXPECT_EQ(freshKeys("apps"), (Keys{"a", "b"}));
}

// A file that became too deeply nested to parse between the session's load
// and its commit is set aside whole, and the session's view is written.
TEST_F(SessionCommitTest, AFileNestedTooDeeplySinceTheLoadIsReplacedByTheSessionsView) {
  seed("app", "<key id=\"old\">1</key>");
  Session session;
  const char* value = nullptr;
  // Loads the old document first, as this is the view that has to replace the file later.
  ASSERT_EQ(KVCacheGetValue(session, "app", "old", &value), KVC_STATUS_OK);
  std::string inner;
  // The 40000 opening tags are matched by as many closing ones, so the text is well formed and its
  // depth alone stops it from being parsed.
  for (int i = 0; i < 40000; ++i) inner += "<x>";
  for (int i = 0; i < 40000; ++i) inner += "</x>";
  seed("app", "<key id=\"old\">" + inner + "</key><key id=\"theirs\">2</key>");
  const std::string planted = kvctest::readFile(pathOf("app"));

  ASSERT_EQ(KVCacheSetValue(session, "app", "mine", "3"), KVC_STATUS_OK);
  EXPECT_EQ(session.close(true), KVC_STATUS_OK);
  EXPECT_EQ(kvctest::readFile(pathOf("app") + ".damaged"), planted);
  // "theirs" is missing because nothing can be merged from a file that does not parse; it survives
  // in the .damaged copy. "old" returns with the value 1 that the session had loaded.
  EXPECT_EQ(freshKeys("app"), (Keys{"old", "mine"}));
  EXPECT_EQ(freshValue("app", "old").second, "1");
}

}  // namespace
