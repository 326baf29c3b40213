// Sessions that answer reads from stored texts against sessions that always
// build the tree: random stores (printed, mutated, old-version and damaged
// files) and random operation sequences, with commits of other processes in
// between, must give the same statuses, values, lists, log lines and files.
// Values handed out must stay readable until their key changes or the
// session commits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "session/KVCacheSession.h"
#include "session/SessionTestSupport.h"

namespace {

using kvcsession::documentText;

// Does the same work with KVCache::setReadsWithoutTree off and on, and compares what a client can
// see. A seeded generator builds the store files and picks the operations, so both runs start from
// the same bytes and take the same steps. The fixture's run writes every status, value, list, log
// line and committed file into one string, with changing time stamps and signatures masked, and
// the strings must match. The other tests fix single situations: snapshots, allocation counts,
// reads after a commit, and files with a NUL byte. The switch is static, so each run sets it
// before opening its session.
class Random {
 public:
  explicit Random(unsigned seed) : m_engine(seed) {}
  // Gives 0 to n - 1; n must be above zero, as it is the divisor. The C++ standard fixes the
  // output of mt19937, and a plain remainder adds nothing that depends on the library, so a seed
  // that fails on one machine draws the same numbers on another.
  int below(int n) { return static_cast<int>(m_engine() % static_cast<unsigned>(n)); }
  // N is deduced from the array, so the index stays inside it when entries are added or removed.
  // Each call uses up one draw.
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(static_cast<int>(N))];
  }

 private:
  std::mt19937 m_engine;
};

// The quote in the third id must be escaped in XML. The features document can be read like a
// subdomain, but changes through its id are refused. The setup writes no file for "absent", though
// a run may create one by setting a value.
const char* const kSubdomains[] = {"s0", "s1", "s\"2", "__kvc_features__", "absent"};
// k&1 is stored as k&amp;1, and VERSION is also the id of a key in the meta node, so a lookup that
// strays out of the subdomain's node would show up.
const char* const kKeys[] = {"a", "b", "k&1", "VERSION", "__radava__", "missing"};
// Covers what printing and parsing may change: outer spaces, markup characters, white space alone,
// a two-byte UTF-8 character, and the end mark of a CDATA section. An empty value is left out, as
// setting one is refused.
const char* const kValues[] = {"v", "  spaced  ", "<&>\"'", "\t\n", "x\xC3\xA9", "0", "a]]>b"};

// A stored text for a subdomain: mostly the printed form, sometimes not.
std::string storedTextFor(Random& random) {
  std::string keys;
  // Takes none to three keys, and the same entry may be drawn twice. Repeated ids are part of the
  // test: both ways of reading must settle on the same one of several keys named a.
  for (int k = random.below(4); k > 0; --k) {
    static const char* const kStoredKeys[] = {"<key id=\"a\">1</key>",
                                              "<key id=\"b\">&lt;two&gt;</key>",
                                              "<key id=\"k&amp;1\" />",
                                              "<key id=\"a\">dup</key>",
                                              "<key id=\"b\">  </key>",
                                              "<key id=\"c\">&#x09;tab&#65;</key>",
                                              "<key id=\"r\"><f n=\"1\">x</f></key>",
                                              "<key id=\"a\"><![CDATA[c<d]]></key>",
                                              "<key id=\"b\"><![CDATA[ ]]></key>"};
    keys += random.pick(kStoredKeys);
  }
  // Each text has a node for s0, whichever file it is written to. The file of s1 holds a node for
  // s1 in only one of three draws, so a file that exists but lacks its own node is a common case.
  std::string nodes = "<node id=\"s0\">" + keys + "</node>";
  if (random.below(3) == 0) nodes += "<node id=\"s1\"><key id=\"a\">other</key></node>";
  if (random.below(4) == 0) nodes += "<node id=\"s&quot;2\"><key id=\"b\">q</key></node>";
  // Draws 5 to 8 reach the default, so four of nine texts keep the plain form from documentText.
  switch (random.below(9)) {
    case 0:  // version 1: the load upgrades it
      return "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">1</key></node>" + nodes +
             "</KVCInfo>";
    case 1:  // damaged
      // Without the closing tag. The random store test looks for that tag and writes such a text
      // unsealed.
      return "<KVCInfo>" + nodes;
    case 2:  // well formed but not the printed form
      return documentText(nodes) + "\n";
    case 3:
      return documentText("<!-- note -->" + nodes);
    case 4:
      // A time stamp that is not a plain number. comparable reads it as 12, far from the current
      // time, and so leaves it visible.
      return documentText(nodes, "12a");
    default:
      return documentText(nodes);
  }
}

// The store's files by name.
std::map<std::string, std::string> storeFiles(const std::string& folder) {
  // The map sorts by name, so two stores with equal files compare equal and print in the same
  // order.
  std::map<std::string, std::string> files;
  for (const std::string& name : kvcsession::folderEntries(folder))
    files[name] = kvctest::readFile(folder + "/" + name);
  return files;
}

// A file with its time stamp and signature made comparable across runs.
std::string comparable(std::string text) {
  // Signatures are always masked, but a time stamp only when it lies within 100 seconds of now. A
  // stamp written during the run becomes "*", while a seeded 5 stays as it is, so a run that
  // wrongly stamps a file, or fails to stamp it, still differs from the other.
  for (const char* open : {"<key id=\"TimeStamp\">", "<key id=\"sig\">"}) {
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      size_t begin = at + std::string(open).size();
      size_t end = text.find('<', begin);
      if (end == std::string::npos) break;
      std::string stamp = text.substr(begin, end - begin);
      // Text that does not start with a number gives 0, which is far from the current time and so
      // is kept.
      long long number = std::atoll(stamp.c_str());
      if (std::string(open) == "<key id=\"sig\">" ||
          std::llabs(number - static_cast<long long>(std::time(nullptr))) < 100)
        text.replace(begin, end - begin, "*");
    }
  }
  return text;
}

// Runs in a child process; arg points to a std::string that names the key of s0 to set. Returns 1
// when no session could be made and 2 when the set or the commit failed. The session is closed in
// either case once it exists. The random runs print this number, so a refusal in the child must
// also be the same in both modes.
int otherProcessCommits(void* arg) {
  const std::string* change = static_cast<const std::string*>(arg);
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return 1;
  KVCacheStatus status = KVCacheSetValue(session, "s0", change->c_str(), "theirs");
  KVCacheStatus closed = KVCacheCloseSession(session, true);
  return status == KVC_STATUS_OK && closed == KVC_STATUS_OK ? 0 : 2;
}

class StoredTextSessionTest : public kvctest::TestStoreRoot {
 protected:
  // The switch outlives the fixture, so a test that ended with it off would change how later tests
  // read.
  void TearDown() override {
    KVCache::setReadsWithoutTree(true);
    kvctest::TestStoreRoot::TearDown();
  }

  // Makes the folder hold just the given files; an empty map leaves an empty folder. Callers do
  // this before they open their session, so no cached document refers to the files being replaced.
  void restore(const std::map<std::string, std::string>& files) {
    for (const std::string& name : kvcsession::folderEntries(storeFolder()))
      std::remove(storePath(name).c_str());
    kvcsession::makeFolders(storeFolder());
    for (const auto& file : files) kvctest::writeFile(storePath(file.first), file.second);
  }

  // Runs the operations of seed on the store files, with reads through
  // stored texts or through the tree, and returns what a client could see.
  std::string run(unsigned seed, const std::map<std::string, std::string>& files,
                  bool withoutTree) {
    restore(files);
    KVCache::setReadsWithoutTree(withoutTree);
    kvctest::clearLog();
    // No draw below depends on the result of a call. This must stay so: if a status decided
    // whether a number is drawn, one difference would shift all later operations, and the first
    // difference would no longer point to its cause.
    Random random(seed);
    std::string seen;
    // Values handed out, with what they held, until their key changes.
    std::map<std::pair<std::string, std::string>, std::pair<const char*, std::string>> borrowed;
    // Reads through the pointers that were handed out and compares with the copies made at that
    // time. Equal pointers alone would prove nothing, since the memory behind them could have been
    // reused.
    auto checkBorrowed = [&] {
      for (const auto& entry : borrowed)
        EXPECT_EQ(std::string(entry.second.first), entry.second.second)
            << entry.first.first << "/" << entry.first.second;
    };
    // A null key drops all values of the subdomain. It is called after a change whatever the
    // status was, because a value may no longer be used once its key may have changed.
    auto forget = [&](const std::string& subdomain, const char* key) {
      for (auto it = borrowed.begin(); it != borrowed.end();) {
        if (it->first.first == subdomain && (key == nullptr || it->first.second == key))
          it = borrowed.erase(it);
        else
          ++it;
      }
    };
    auto list = [&](KVCacheSessionRef session, char** items) {
      for (const std::string& item : kvcsession::takeList(session, items)) seen += " " + item;
    };

    kvcsession::Session session;
    for (int step = 0; step < 40; ++step) {
      checkBorrowed();
      // Both are drawn for each step, also for operations that use neither, such as a commit.
      const char* subdomain = random.pick(kSubdomains);
      const char* key = random.pick(kKeys);
      KVCacheStatus status = 0;
      seen += "\n" + std::to_string(step) + " ";
      // Twelve equal draws: three read a value, two set one, and each remaining operation has one,
      // with 11 falling to the commit in the default.
      switch (random.below(12)) {
        case 0:
        case 1:
        case 2: {
          const char* value = nullptr;
          status = KVCacheGetValue(session, subdomain, key, &value);
          seen += std::string("get ") + subdomain + "/" + key;
          if (status == KVC_STATUS_OK) {
            // Wrapped like a time stamp element so that comparable masks a value that is a current
            // time; other values are printed unchanged.
            seen += " = " + comparable("<key id=\"TimeStamp\">" + std::string(value) + "<");
            // The first value is kept as the pointer, the second is copied into a std::string. The
            // copy is what later checks compare against.
            borrowed[{subdomain, key}] = {value, value};
          }
          break;
        }
        case 3: {
          char** keys = nullptr;
          status = KVCacheGetAllKeysFromSubDomain(session, subdomain, &keys);
          seen += std::string("keys ") + subdomain;
          if (status == KVC_STATUS_OK) list(session, keys);
          break;
        }
        case 4: {
          char** subdomains = nullptr;
          status = KVCacheGetAllSubDomains(session, &subdomains);
          seen += "list";
          if (status == KVC_STATUS_OK) list(session, subdomains);
          break;
        }
        case 5:
        case 6: {
          const char* value = random.pick(kValues);
          status = KVCacheSetValue(session, subdomain, key, value);
          seen += std::string("set ") + subdomain + "/" + key;
          forget(subdomain, key);
          break;
        }
        case 7:
          status = KVCacheDeleteKeyInSubDomain(session, subdomain, key);
          seen += std::string("delete ") + subdomain + "/" + key;
          forget(subdomain, key);
          break;
        case 8:
          if (random.below(2) == 0) {
            status = KVCacheDeleteSubDomain(session, subdomain);
            seen += std::string("delete ") + subdomain;
            forget(subdomain, nullptr);
          } else {
            // Nothing is forgotten here: values handed out must stay readable across a reset.
            status = KVCacheResetCachedDocumentsTimeStamp(session);
            seen += "reset time stamps";
          }
          break;
        case 9: {
          int32_t feature = 0;
          if (random.below(3) == 0) {
            status = KVCacheSetFeatureStatus(session, subdomain, key, 3);
            seen += std::string("set feature ") + subdomain + "/" + key;
            // The feature is stored in the features document, not in the subdomain's own, so it is
            // the values read from that document that may no longer be used.
            forget(kKVCFeaturesSubDomainForTest, nullptr);
          } else {
            status = KVCacheGetFeatureStatus(session, subdomain, key, &feature);
            seen += std::string("get feature ") + subdomain + "/" + key + " = " +
                    std::to_string(feature);
          }
          break;
        }
        case 10: {
          // The child changes the file of s0 but not this session's snapshot, so values already
          // handed out stay under check. The step's status stays 0; the child's exit code is
          // printed instead.
          std::string change = random.pick(kKeys);
          int exit = kvctest::runInChild(otherProcessCommits, &change);
          seen += "another process sets s0/" + change + ": " + std::to_string(exit);
          break;
        }
        default:
          status = KVCacheCommitSession(session);
          seen += "commit";
          // A commit ends the life of the values handed out, so their pointers must not be read
          // again.
          borrowed.clear();
          for (const auto& file : storeFiles(storeFolder()))
            seen += "\n  " + file.first + ": " + comparable(file.second);
          break;
      }
      seen += " -> " + std::to_string(status);
      // The lines are added to the step that caused them and then cleared, so a difference in
      // logging shows at its own step.
      for (const kvctest::LogLine& line : kvctest::capturedLog())
        seen += "\n  log " + std::to_string(line.level) + " " + comparable(line.text);
      kvctest::clearLog();
    }
    // Must come before the close, which ends the session that owns the values.
    checkBorrowed();
    seen += "\nclose -> " + std::to_string(session.close(true));
    for (const auto& file : storeFiles(storeFolder()))
      seen += "\n  " + file.first + ": " + comparable(file.second);
    return seen;
  }

  static constexpr const char* kKVCFeaturesSubDomainForTest = "__kvc_features__";
};

TEST_F(StoredTextSessionTest, RandomStoresAndOperationsSeeTheSameAsWithTrees) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A different seed from the one given to run, so the store's contents and the operations do
    // not come from the same draws.
    Random random(seed * 7919);
    restore({});
    for (const char* subdomain : {"s0", "s1", "s\"2", "__kvc_features__"}) {
      // Leaves out the file in one of four draws, so missing subdomains are covered as well.
      if (random.below(4) == 0) continue;
      std::string text = storedTextFor(random);
      if (std::string(subdomain) == "__kvc_features__")
        text = documentText(
            "<node id=\"s1\"><key id=\"__features__\"><feature id=\"a\">1</feature></key></node>");
      // One text in five goes in without a signature, and so does each one that lacks its end tag.
      if (random.below(5) == 0 || text.find("</KVCInfo>") == std::string::npos) {
        kvcsession::makeFolders(storeFolder());
        kvctest::writeFile(storePath(kvcsession::fileNameOf(subdomain)), text);  // unsealed
      } else {
        kvcsession::writeStoreDocument(storeFolder(), subdomain, text);
      }
    }
    // Taken once after sealing, so both runs begin with identical bytes, signatures included.
    const std::map<std::string, std::string> files = storeFiles(storeFolder());
    const std::string withTrees = run(seed, files, false);
    const std::string withoutTrees = run(seed, files, true);
    if (withoutTrees != withTrees) {
      size_t at = 0;
      while (at < withTrees.size() && withoutTrees[at] == withTrees[at]) ++at;
      // Goes back to the line break before the first difference, so the message begins with the
      // line that differs. The start never lies beyond that difference, which keeps substr within
      // both strings.
      size_t from = withTrees.rfind("\n", at > 0 ? at - 1 : 0);
      from = from == std::string::npos ? 0 : from;
      FAIL() << "first difference:\nwith trees: " << withTrees.substr(from, 400)
             << "\nwithout:    " << withoutTrees.substr(from, 400);
    }
  }
}

TEST_F(StoredTextSessionTest, AWriteAfterReadsWorksOnTheSnapshotTheSessionRead) {
  for (bool withoutTree : {false, true}) {
    SCOPED_TRACE(withoutTree ? "stored text" : "tree");
    KVCache::setReadsWithoutTree(withoutTree);
    restore({});
    kvcsession::writeStoreDocument(storeFolder(), "s0",
                                   documentText("<node id=\"s0\"><key id=\"a\">1</key>"
                                                "<key id=\"c\">old</key></node>"));
    kvcsession::Session session;
    const char* a = nullptr;
    // Reading a alone must fix the whole document: c is first asked for after the child has
    // changed it, and must still read as old.
    ASSERT_EQ(KVCacheGetValue(session, "s0", "a", &a), KVC_STATUS_OK);
    std::string change = "c";
    ASSERT_EQ(kvctest::runInChild(otherProcessCommits, &change), 0);
    // The session still sees its snapshot, before and after its own write.
    const char* c = nullptr;
    ASSERT_EQ(KVCacheGetValue(session, "s0", "c", &c), KVC_STATUS_OK);
    EXPECT_STREQ(c, "old");
    // The write needs a document it can change. That document must come from the text read
    // earlier, not from the file, which already holds the child's value.
    ASSERT_EQ(KVCacheSetValue(session, "s0", "b", "2"), KVC_STATUS_OK);
    EXPECT_STREQ(a, "1");  // handed out before the write, still valid
    ASSERT_EQ(KVCacheGetValue(session, "s0", "c", &c), KVC_STATUS_OK);
    EXPECT_STREQ(c, "old");
    ASSERT_EQ(session.close(true), KVC_STATUS_OK);
    // The commit merged: the other process's change survives.
    EXPECT_EQ(kvcsession::freshValue("s0", "c").second, "theirs");
    EXPECT_EQ(kvcsession::freshValue("s0", "a").second, "1");
    EXPECT_EQ(kvcsession::freshValue("s0", "b").second, "2");
  }
}

TEST_F(StoredTextSessionTest, ReadsOfAPrintedTextAreAnsweredWithoutATree) {
  // A tree allocates several objects per key (element, attribute, text and
  // their strings); the stored text answers with fewer than one per key.
  constexpr int kKeys = 2000;
  std::string keys;
  for (int k = 0; k < kKeys; ++k)
    keys += "<key id=\"k" + std::to_string(k) + "\">v" + std::to_string(k) + "</key>";
  const std::string text = documentText("<node id=\"s0\">" + keys + "</node>");
  struct Case {
    // The list argument is filled by the two list cases only; the value case leaves it null, and
    // the release below is skipped.
    const char* label;
    std::function<KVCacheStatus(KVCacheSessionRef, char***)> read;
  } cases[] = {
      {"a value",
       [](KVCacheSessionRef session, char***) {
         const char* value = nullptr;
         KVCacheStatus status = KVCacheGetValue(session, "s0", "k1234", &value);
         EXPECT_STREQ(value, "v1234");
         return status;
       }},
      {"the key list",
       [](KVCacheSessionRef session, char*** list) {
         return KVCacheGetAllKeysFromSubDomain(session, "s0", list);
       }},
      {"the listing of subdomains",
       [](KVCacheSessionRef session, char*** list) {
         return KVCacheGetAllSubDomains(session, list);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Indexed by withoutTree: 0 counts with the tree, 1 with the stored text.
    long made[2] = {0, 0};
    for (bool withoutTree : {false, true}) {
      KVCache::setReadsWithoutTree(withoutTree);
      restore({});
      kvcsession::writeStoreDocument(storeFolder(), "s0", text);
      kvcsession::Session session;
      char** list = nullptr;
      // Starts after the file is written and the session is open, so only the read is counted. The
      // list is released after the count is taken.
      const long before = kvcalloc::allocationCount();
      ASSERT_EQ(c.read(session, &list), KVC_STATUS_OK);
      made[withoutTree] = kvcalloc::allocationCount() - before;
      if (list != nullptr) {
        EXPECT_FALSE(kvcsession::takeList(session, list).empty());
      }
    }
    // With 2000 keys the tree must take more than 4000 allocations and the stored text fewer than
    // 2000. For the key list this also means that the returned list cannot allocate each of its
    // strings separately.
    EXPECT_GT(made[false], 2 * kKeys) << "the tree's allocations show it was built";
    EXPECT_LT(made[true], kKeys) << "the stored text answered, without building the tree";
  }
}

// A value of s0 set by another process, given as "key=value".
int otherProcessSets(void* arg) {
  const std::string* change = static_cast<const std::string*>(arg);
  // Splits at the first equals sign: "c=theirs" sets c to theirs. The sign must be there; without
  // it, npos + 1 wraps to 0 and the whole text would serve as both key and value.
  const size_t equals = change->find('=');
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return 1;
  KVCacheStatus status = KVCacheSetValue(session, "s0", change->substr(0, equals).c_str(),
                                         change->substr(equals + 1).c_str());
  KVCacheStatus closed = KVCacheCloseSession(session, true);
  return status == KVC_STATUS_OK && closed == KVC_STATUS_OK ? 0 : 2;
}

// What a session reads of s0: its keys and their values, with statuses.
std::string readsOf(KVCacheSessionRef session) {
  // Statuses are printed in decimal, so a missing key shows as 519, which is 0x207. A document
  // with a=1 only gives "keys -> 0 a; a -> 0 1; b -> 519; c -> 519; d -> 519".
  std::string seen;
  char** keys = nullptr;
  KVCacheStatus status = KVCacheGetAllKeysFromSubDomain(session, "s0", &keys);
  seen += "keys -> " + std::to_string(status);
  if (status == KVC_STATUS_OK)
    for (const std::string& key : kvcsession::takeList(session, keys)) seen += " " + key;
  for (const char* key : {"a", "b", "c", "d"}) {
    const char* value = nullptr;
    status = KVCacheGetValue(session, "s0", key, &value);
    seen += std::string("; ") + key + " -> " + std::to_string(status);
    if (status == KVC_STATUS_OK) seen += " " + std::string(value);
  }
  return seen;
}

TEST_F(StoredTextSessionTest, ReadsAfterACommitSeeWhatTheFileHoldsThen) {
  // Between the session's commit and its next read: nothing, another
  // process's commit (of a value as long as the one there, or of a new
  // key), or the file replaced with another sealed text as long as it.
  enum class Between { Nothing, OtherSetsSameLength, OtherAddsKey, FileReplaced };
  // The lists begin with a and c, which the file held at first, and then b, which the session's
  // commit added; d follows when the other process adds it.
  const struct {
    const char* name;
    Between between;
    const char* expected;  // what the session reads after the commit
  } cases[] = {
      {"nothing", Between::Nothing, "keys -> 0 a c b; a -> 0 1; b -> 0 2; c -> 0 theirs; d -> 519"},
      {"another process sets b", Between::OtherSetsSameLength,
       "keys -> 0 a c b; a -> 0 1; b -> 0 3; c -> 0 theirs; d -> 519"},
      {"another process adds d", Between::OtherAddsKey,
       "keys -> 0 a c b d; a -> 0 1; b -> 0 2; c -> 0 theirs; d -> 0 4"},
      {"the file replaced", Between::FileReplaced,
       "keys -> 0 a c b; a -> 0 9; b -> 0 2; c -> 0 theirs; d -> 519"},
  };
  for (const auto& c : cases) {
    for (bool withoutTree : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withoutTree ? ", stored text" : ", tree"));
      KVCache::setReadsWithoutTree(withoutTree);
      restore({});
      kvcsession::writeStoreDocument(storeFolder(), "s0",
                                     documentText("<node id=\"s0\"><key id=\"a\">1</key>"
                                                  "<key id=\"c\">old</key></node>"));
      kvcsession::Session session;
      const char* a = nullptr;
      ASSERT_EQ(KVCacheGetValue(session, "s0", "a", &a), KVC_STATUS_OK);
      // Committed by another process after the session's snapshot: the
      // commit merges into it, and the session then reads the merged text.
      std::string change = "c=theirs";
      ASSERT_EQ(kvctest::runInChild(otherProcessSets, &change), 0);
      ASSERT_EQ(KVCacheSetValue(session, "s0", "b", "2"), KVC_STATUS_OK);
      ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
      const std::string committed = kvctest::readFile(storePath(kvcsession::fileNameOf("s0")));
      switch (c.between) {
        case Between::Nothing:
          break;
        case Between::OtherSetsSameLength:
          // 3 takes the place of 2, so the length of the value does not change. A session that
          // judged its stored text by length would keep answering 2.
          change = "b=3";
          ASSERT_EQ(kvctest::runInChild(otherProcessSets, &change), 0);
          break;
        case Between::OtherAddsKey:
          change = "d=4";
          ASSERT_EQ(kvctest::runInChild(otherProcessSets, &change), 0);
          break;
        case Between::FileReplaced: {
          // The committed text with a's value changed, sealed again.
          std::string text = committed;
          // The old signature node must go before the text is sealed again. The size check below
          // holds because sealing adds back as many characters as are erased here.
          text.erase(text.find("<node id=\"__kvcps__\">"), 72);
          // Both strings have 14 characters, so only the digit changes and the length stays the
          // same.
          text.replace(text.find("<key id=\"a\">1<"), 14, "<key id=\"a\">9<");
          kvcsession::writeStoreDocument(storeFolder(), "s0", text);
          ASSERT_EQ(kvctest::readFile(storePath(kvcsession::fileNameOf("s0"))).size(),
                    committed.size());
          break;
        }
      }
      // A session without any history shows what the file holds now; the session that committed
      // must read the same. The comparison with the fixed text then rules out that both are wrong
      // in the same way.
      kvcsession::Session fresh;
      const std::string freshReads = readsOf(fresh);
      EXPECT_EQ(readsOf(session), freshReads);
      EXPECT_EQ(freshReads, c.expected);
      // And a further commit merges into what the file holds.
      ASSERT_EQ(KVCacheSetValue(session, "s0", "e", "5"), KVC_STATUS_OK);
      ASSERT_EQ(KVCacheCommitSession(session), KVC_STATUS_OK);
      EXPECT_EQ(kvcsession::freshValue("s0", "e").second, "5");
      // The second commit may carry only e. Were b written again from the session's earlier
      // change, the 3 set by the other process would be lost.
      EXPECT_EQ(kvcsession::freshValue("s0", "b").second,
                c.between == Between::OtherSetsSameLength ? "3" : "2");
    }
  }
}

}  // namespace

// Store files holding a NUL byte.  The text ends, for both ways of reading,
// at the first NUL: after the document's end the bytes past it are never
// read, and the file reads as its document; inside the document it cuts the
// document short, and no read, listing or commit sets the file aside or
// writes over it.  Reads through stored texts and through trees agree on
// every status, value, list, log line and file.
TEST_F(StoredTextSessionTest, FilesHoldingANulByteSeeTheSameAsWithTrees) {
  const std::string s0 =
      documentText("<node id=\"s0\"><key id=\"a\">1</key><key id=\"b\">&lt;two&gt;</key></node>");
  const std::string s1 = documentText("<node id=\"s1\"><key id=\"a\">other</key></node>");
  const std::string path = storePath(kvcsession::fileNameOf("s0"));
  for (bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "NUL inside the document" : "NUL after the document's end");
    restore({});
    kvcsession::writeStoreDocument(storeFolder(), "s0", s0);
    kvcsession::writeStoreDocument(storeFolder(), "s1", s1);
    std::string bytes = kvctest::readFile(path);
    // The first ">1<" is the IsValid value in the meta node, ahead of key a, so the text is cut
    // before the node of s0 begins. In the other case the length of 16 is needed because a plain
    // literal would end at its first NUL; it counts that NUL, 14 characters and the literal's
    // closing NUL.
    if (inside)
      bytes[bytes.find(">1<") + 1] = '\0';
    else
      bytes += std::string("\0<node id=\"s9\">", 16);
    kvctest::writeFile(path, bytes);
    const std::map<std::string, std::string> files = storeFiles(storeFolder());

    for (bool withoutTree : {false, true}) {
      restore(files);
      KVCache::setReadsWithoutTree(withoutTree);
      kvcsession::Session session;
      const char* value = nullptr;
      EXPECT_EQ(KVCacheGetValue(session, "s0", "a", &value),
                inside ? KVC_STATUS_READ_FAILED : KVC_STATUS_OK);
      if (!inside) {
        EXPECT_STREQ(value, "1");
      }
      // A file that cannot be read drops out of the listing, but the listing itself succeeds and
      // still names s1.
      const std::vector<std::string> listed =
          inside ? std::vector<std::string>{"s1"} : std::vector<std::string>{"s0", "s1"};
      char** subdomains = nullptr;
      ASSERT_EQ(KVCacheGetAllSubDomains(session, &subdomains), KVC_STATUS_OK);
      EXPECT_EQ(kvcsession::takeList(session, subdomains), listed);
      EXPECT_EQ(KVCacheSetValue(session, "s0", "c", "3"),
                inside ? KVC_STATUS_READ_FAILED : KVC_STATUS_OK);
      // Succeeds in both cases: after the refused write the session has no change to s0 to commit.
      EXPECT_EQ(session.close(true), KVC_STATUS_OK);
      if (inside) {
        EXPECT_EQ(storeFiles(storeFolder()), files) << "a file was set aside or written";
      } else {
        // The commit wrote the document it read, without what followed the NUL.
        kvcsession::Session again;
        EXPECT_EQ(KVCacheGetValue(again, "s0", "c", &value), KVC_STATUS_OK);
        // Finding no NUL shows that the file was written anew from the document and that the old
        // bytes were not carried over.
        EXPECT_EQ(kvctest::readFile(path).find('\0'), std::string::npos);
      }
    }

    for (unsigned seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      // The order in which the two arguments are evaluated does not matter, because run restores
      // the files and sets the switch itself.
      EXPECT_EQ(run(seed, files, true), run(seed, files, false));
    }
  }
}
