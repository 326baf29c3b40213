// The C++ layer of KVCache.hpp on a temporary store: RAII closing without a
// commit, absence as std::nullopt or false, failures as kvcache::Error with
// their status, and the typed records and features as C++ values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "KVCache.hpp"
#include "testutil/TestStore.h"

namespace {

using kvcache::Error;
using kvcache::Session;

// Compile-time rules for the wrapper types. A copy would leave two owners closing one handle, so
// the build stops if Session ever becomes copyable.
static_assert(!std::is_copy_constructible_v<Session>, "a session has one owner");
// A move that cannot throw lets a container such as std::vector move its sessions when it grows.
static_assert(std::is_nothrow_move_constructible_v<Session>, "sessions move");
// Callers that only catch std::runtime_error or std::exception still see the layer's failures and
// their what() text.
static_assert(std::is_base_of_v<std::runtime_error, Error>, "errors are runtime errors");

// Adds nothing to TestStoreRoot; it names the suite and gives the tests root(), storeFolder() and
// storePath() for looking at the files directly.
class CppSessionTest : public kvctest::TestStoreRoot {};

// Runs fn and returns the status of the kvcache::Error it throws (0 when it
// throws none).
template <typename Fn>
KVCacheStatus statusThrownBy(Fn&& fn) {
  // Catches kvcache::Error alone, so an exception of another type leaves the helper and fails the
  // test instead of passing for a status.
  try {
    std::forward<Fn>(fn)();
  } catch (const Error& error) {
    return error.status();
  }
  // Reached when fn returns normally, so a test that expects a failing status also fails when the
  // call wrongly succeeds.
  return KVC_STATUS_OK;
}

TEST_F(CppSessionTest, CommittedValuesAreReadByANewSession) {
  {
    Session writer;
    writer.set("app", "color", "blue");
    // The view covers 5 of the literal's 14 characters and has no NUL at its end, so reading back
    // "large" shows that the view's length is honoured.
    writer.set("app", "size", std::string_view("large and more", 5));
    // Read before the commit: a session sees its own pending changes.
    EXPECT_EQ(writer.get("app", "color"), std::optional<std::string>("blue"));
    writer.commit();
  }
  // The file name is the Base64 form of the subdomain: "app" gives "YXBw".
  EXPECT_TRUE(kvctest::fileExists(storePath("YXBw.kvc")));
  // The writer is gone by now, so these values can only come from the store.
  Session reader;
  EXPECT_EQ(reader.get("app", "color"), std::optional<std::string>("blue"));
  EXPECT_EQ(reader.get("app", "size"), std::optional<std::string>("large"));
  EXPECT_EQ(reader.keys("app"), (std::vector<std::string>{"color", "size"}));
  EXPECT_EQ(reader.subdomains(), (std::vector<std::string>{"app"}));
}

TEST_F(CppSessionTest, TheDestructorDropsUncommittedChanges) {
  {
    Session session;
    session.set("app", "color", "blue");
  }
  // The uncommitted change has not even created the subdomain's file, so there is nothing for the
  // reader below to find.
  EXPECT_FALSE(kvctest::fileExists(storePath("YXBw.kvc")));
  Session reader;
  EXPECT_EQ(reader.get("app", "color"), std::nullopt);
}

TEST_F(CppSessionTest, CloseWithCommitWritesAndLeavesTheSessionClosed) {
  // The constructor's argument is the session type, which type() hands back unchanged.
  Session session(7);
  EXPECT_EQ(session.type(), 7u);
  session.set("app", "color", "green");
  session.close(true);
  EXPECT_FALSE(session.isOpen());
  // Use after close is refused with a status the caller can test; the wrapper does not treat a
  // closed session as one without values.
  EXPECT_EQ(statusThrownBy([&] { session.get("app", "color"); }), KVC_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(statusThrownBy([&] { session.commit(); }), KVC_STATUS_INVALID_ARGUMENT);
  session.close();  // a second close does nothing

  Session reader;
  EXPECT_EQ(reader.get("app", "color"), std::optional<std::string>("green"));
}

TEST_F(CppSessionTest, AMovedSessionKeepsItsChangesAndTheSourceIsClosed) {
  Session first;
  // Stays pending through both moves. Only third.commit() writes it, so the reader finds "red"
  // only if each move carried the open handle with its changes.
  first.set("app", "color", "red");
  Session second(std::move(first));
  // Reads a moved-from object on purpose: the layer defines that state as closed, which also keeps
  // its destructor from closing the handle that second now owns.
  EXPECT_FALSE(first.isOpen());
  EXPECT_TRUE(second.isOpen());
  Session third;
  third = std::move(second);  // third's own session is closed, not leaked
  third.commit();

  Session reader;
  EXPECT_EQ(reader.get("app", "color"), std::optional<std::string>("red"));
}

TEST_F(CppSessionTest, AbsenceIsAValueNotAnError) {
  Session session;
  EXPECT_EQ(session.get("nothing", "key"), std::nullopt);  // no subdomain (0x301)
  EXPECT_TRUE(session.keys("nothing").empty());
  // Deleting what is not there reports false instead of throwing, so callers need no check
  // beforehand.
  EXPECT_FALSE(session.erase("nothing", "key"));
  EXPECT_FALSE(session.eraseSubdomain("nothing"));
  EXPECT_EQ(session.radavaData("nothing"), std::nullopt);
  EXPECT_EQ(session.installerProductInfo("nothing"), std::nullopt);
  EXPECT_TRUE(session.features("nothing").empty());
  EXPECT_EQ(session.featureStatus("nothing", "beta"), std::nullopt);
  EXPECT_FALSE(session.eraseFeatures("nothing"));

  // Creates the subdomain as a pending change, so the lookups that follow miss on the key and not
  // on the subdomain. The C layer has a different status for each, and both must become
  // std::nullopt.
  session.set("app", "color", "blue");
  EXPECT_EQ(session.get("app", "size"), std::nullopt);  // no key (0x207)
  EXPECT_FALSE(session.erase("app", "size"));
  // The key exists only as a pending change, and erasing it still counts as a deletion.
  EXPECT_TRUE(session.erase("app", "color"));
  EXPECT_EQ(session.get("app", "color"), std::nullopt);
}

TEST_F(CppSessionTest, DeletionsReachTheStore) {
  {
    Session writer;
    writer.set("app", "color", "blue");
    writer.set("app", "size", "large");
    writer.set("other", "key", "value");
    writer.commit();
  }
  {
    // One key of "app" and the whole of "other" are deleted, to tell a rewritten file from a
    // removed one after the commit.
    Session deleter;
    EXPECT_TRUE(deleter.erase("app", "size"));
    EXPECT_TRUE(deleter.eraseSubdomain("other"));
    EXPECT_FALSE(deleter.eraseSubdomain("other"));  // already deleted in this session
    deleter.commit();
  }
  Session reader;
  EXPECT_EQ(reader.keys("app"), std::vector<std::string>{"color"});
  EXPECT_EQ(reader.subdomains(), std::vector<std::string>{"app"});
  // "b3RoZXI=" is the Base64 form of "other". Committing a deleted subdomain removes its file,
  // while "app" keeps its file with the one key left.
  EXPECT_FALSE(kvctest::fileExists(storePath("b3RoZXI=.kvc")));
}

TEST_F(CppSessionTest, RealFailuresThrowTheirStatusAndText) {
  Session session;
  struct Case {
    const char* name;
    std::function<void()> call;
    KVCacheStatus status;
  };
  // The length is given because a std::string built from the literal alone would stop at the NUL
  // and hold just "a".
  const std::string withNul("a\0b", 3);
  const std::vector<Case> cases = {
      {"empty value", [&] { session.set("app", "key", ""); }, KVC_STATUS_INVALID_ARGUMENT},
      {"empty key", [&] { session.set("app", "", "v"); }, KVC_STATUS_INVALID_ARGUMENT},
      {"empty subdomain", [&] { session.get("", "key"); }, KVC_STATUS_INVALID_ARGUMENT},
      {"NUL in a subdomain", [&] { session.set(withNul, "key", "v"); },
       KVC_STATUS_INVALID_ARGUMENT},
      {"NUL in a value", [&] { session.set("app", "key", withNul); }, KVC_STATUS_INVALID_ARGUMENT},
      {"NUL in a feature id", [&] { session.setFeatureStatus("app", withNul, 1); },
       KVC_STATUS_INVALID_ARGUMENT},
      {"radava data without texts", [&] { session.setRadavaData("app", kvcache::RadavaData{}); },
       KVC_STATUS_INVALID_ARGUMENT},
      {"feature with an empty id",
       [&] {
         // The inner braces make a feature list with one entry whose id is empty and whose status
         // is 1.
         session.setFeatures("app", {{"", 1}});
       },
       KVC_STATUS_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusThrownBy(c.call), c.status);
  }
  // Nothing of the refused calls reached the session.
  EXPECT_TRUE(session.keys("app").empty());

  // Catches by hand because statusThrownBy() returns the status alone, and the text is checked
  // here too.
  try {
    session.set("app", "key", "");
    FAIL() << "no exception";
  } catch (const Error& error) {
    EXPECT_EQ(error.status(), KVC_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(error.statusText(), KVCacheStatusText(KVC_STATUS_INVALID_ARGUMENT));
    // The operation, then the library's words for the failed C call.
    EXPECT_EQ(std::string(error.what()),
              std::string("set: KVCacheSetValue(subdomain 'app', key 'key'): status 0x4 (") +
                  KVCacheStatusText(4) + "): value is empty; Invalid argument value is empty.");
    // what() is the operation's name, a colon and a space, then detail(); callers can take either
    // form.
    EXPECT_EQ("set: " + error.detail(), error.what());
  }
}

// Each failure's message says what failed, in words: the C function, the
// subdomain and key, the status, the file and the system's reason, or this
// layer's words for an argument it refused before any C call.
TEST_F(CppSessionTest, ErrorMessagesNameWhatFailed) {
  // Stays open for the whole table. The "open session" case depends on it, since the store root is
  // refused only while a session exists.
  Session session;
  ::mkdir((root() + "/Orlyn").c_str(), 0755);
  ::mkdir(storeFolder().c_str(), 0777);
  // Needs both folders made above, which no commit has created yet. Their results are not checked
  // because this mkdir fails if either is absent.
  ASSERT_EQ(::mkdir(storePath("YmxvY2tlZA==.kvc").c_str(), 0755), 0);  // "blocked"
  const std::string withNul("a\0b", 3);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"NUL in a value",
       [&] { session.set("app", "key", withNul); },
       {"set: status 0x4 (", "value holds a NUL byte at offset 1"}},
      {"NUL in a key", [&] { session.get("app", withNul); }, {"get: ", "key holds a NUL byte"}},
      {"reserved subdomain",
       [&] { session.set("__kvcps__", "k", "v"); },
       {"set: KVCacheSetValue(subdomain '__kvcps__', key 'k')", "reserved"}},
      {"unreadable file",
       [&] { session.get("blocked", "k"); },
       {"get: KVCacheCopyValue(subdomain 'blocked', key 'k'): status 0x30C",
        storePath("YmxvY2tlZA==.kvc"), "errno:21-Is a directory"}},
      {"open session",
       [&] { kvcache::setStoreRoot(root()); },
       {"setStoreRoot: KVCacheSetStoreRoot(dir '" + root() + "')", "session is open"}},
      {"closed session",
       [&] {
         // Closes a session of its own, so that the shared one stays open.
         Session closed;
         closed.close();
         closed.get("app", "k");
       },
       {"session: status 0x4", "the session is closed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Records the failure without leaving the function, unlike FAIL(), so the remaining cases
      // still run.
      ADD_FAILURE() << "no exception";
    } catch (const Error& error) {
      for (const std::string& word : c.words)
        EXPECT_NE(std::string(error.what()).find(word), std::string::npos)
            << "'" << word << "' in: " << error.what();
    }
  }
}

// refresh() lets the session see a commit another process made after it
// read, and keeps the session's own pending change.
TEST_F(CppSessionTest, RefreshReadsWhatAnotherProcessCommitted) {
  {
    Session writer;
    writer.set("app", "color", "blue");
    writer.commit();
  }
  Session session;
  ASSERT_EQ(session.get("app", "color"), std::optional<std::string>("blue"));
  // Placed in another subdomain than the one the child changes, so the refresh must reread "app"
  // and still keep this change.
  session.set("mine", "k", "pending");
  ASSERT_EQ(kvctest::runInChild(
                [](void*) {
                  try {
                    // Exceptions must not leave the child's function; they become exit code 1,
                    // which the comparison with 0 turns into a test failure.
                    Session other;
                    other.set("app", "color", "red");
                    other.commit();
                    return 0;
                  } catch (...) {
                    return 1;
                  }
                },
                nullptr),
            0);
  // "red" is already in the store, but the session goes on answering from what it read earlier
  // until refresh() is called.
  EXPECT_EQ(session.get("app", "color"), std::optional<std::string>("blue"));
  session.refresh();
  EXPECT_EQ(session.get("app", "color"), std::optional<std::string>("red"));
  EXPECT_EQ(session.get("mine", "k"), std::optional<std::string>("pending"));
  session.commit();
  // A new temporary session reads this, so the pending change survived the refresh and was also
  // written.
  EXPECT_EQ(Session().get("mine", "k"), std::optional<std::string>("pending"));
}

TEST_F(CppSessionTest, AFailedCommitThrowsCommitFailed) {
  Session session;
  session.set("app", "color", "blue");
  // A file where the store's folders belong: the commit cannot create them.
  kvctest::writeFile(root() + "/Orlyn", "not a folder");
  EXPECT_EQ(statusThrownBy([&] { session.commit(); }), KVC_STATUS_COMMIT_FAILED);
  // A failed commit does not close the session; the caller still owns it and must close it.
  EXPECT_TRUE(session.isOpen());
}

TEST_F(CppSessionTest, ALockHeldPastTheTimeoutIsAnError) {
  {
    Session writer;
    writer.set("app", "color", "blue");
    writer.commit();
  }
  // flock() locks belong to the open file description, so this separate open conflicts with the
  // reader's even within one process. Read-only access is enough for LOCK_EX.
  int fd = ::open(storePath("YXBw.kvc").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another holder of the file's lock
  // Milliseconds: short, so that the test does not sit through the default wait.
  kvcache::setLockTimeout(50);
  Session reader;
  EXPECT_EQ(statusThrownBy([&] { reader.get("app", "color"); }), KVC_STATUS_OPEN_OR_LOCK_FAILED);
  ::close(fd);  // the lock goes with it
  // The same session succeeds once the lock is free, so a failed read is not remembered as the
  // subdomain's state.
  EXPECT_EQ(reader.get("app", "color"), std::optional<std::string>("blue"));
  // The timeout is set for the process and not for a session, so it is put back for the tests that
  // follow.
  kvcache::setLockTimeout(KVCACHE_DEFAULT_LOCK_TIMEOUT_MS);
}

TEST_F(CppSessionTest, RadavaDataRoundTripsAsAValue) {
  kvcache::RadavaData data;
  data.productID = -7;
  data.serialNumber = "SN-1";
  data.displaySerialNumber = "SN 1";
  data.scenarioKey = 3;
  data.productVersion = "10.2";
  data.platform = 2;
  data.language = "en_GB";
  data.isEducationProduct = 1;
  data.isTryAndBuy = 1;
  // Above 2147483647, the largest signed 32-bit value, so a signed conversion on the way would
  // show. The negative productID checks the opposite case.
  data.customerID = 4000000000u;
  {
    Session writer;
    writer.setRadavaData("app", data);
    writer.commit();
  }
  Session reader;
  std::optional<kvcache::RadavaData> read = reader.radavaData("app");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, data);
  EXPECT_TRUE(reader.eraseRadavaData("app"));
  EXPECT_EQ(reader.radavaData("app"), std::nullopt);
  // The first erase is still uncommitted, yet the session already treats the record as absent.
  EXPECT_FALSE(reader.eraseRadavaData("app"));
}

TEST_F(CppSessionTest, InstallerProductInfoRoundTripsAsAValue) {
  // The braces zero the fields, so those the test does not set hold known values.
  kvcache::InstallerProductInfo info{};
  info.ProductIdentifier = 0xBEEF;
  info.ProductRevision = 0xFFFFFFFFu;
  info.ProductPlatforms.Control = 9;
  info.ProductPlatforms.FlagBytes[0] = 0x81;
  info.ProductPlatforms.FlagBytes[7] = 0x7E;
  info.SeatNumber = 12;
  info.Expiration.ExpirationType = 2;
  info.Expiration.ExpirationValue = 123456;
  info.OemRelease = 5;
  {
    Session writer;
    writer.setInstallerProductInfo("app", info);
    writer.commit();
  }
  Session reader;
  std::optional<kvcache::InstallerProductInfo> read = reader.installerProductInfo("app");
  ASSERT_TRUE(read.has_value());
  // The test never sets RecordSize, so the 92 is filled in between the write and the read.
  EXPECT_EQ(read->RecordSize, 92u);
  EXPECT_EQ(read->ProductIdentifier, 0xBEEF);
  EXPECT_EQ(read->ProductRevision, 0xFFFFFFFFu);
  EXPECT_EQ(read->ProductPlatforms.Control, 9);
  EXPECT_EQ(read->ProductPlatforms.FlagBytes[0], 0x81);
  EXPECT_EQ(read->ProductPlatforms.FlagBytes[7], 0x7E);
  EXPECT_EQ(read->SeatNumber, 12u);
  EXPECT_EQ(read->Expiration.ExpirationType, 2);
  EXPECT_EQ(read->Expiration.ExpirationValue, 123456u);
  EXPECT_EQ(read->OemRelease, 5);
  EXPECT_TRUE(reader.eraseInstallerProductInfo("app"));
  EXPECT_EQ(reader.installerProductInfo("app"), std::nullopt);
}

TEST_F(CppSessionTest, FeaturesRoundTripInListOrder) {
  // Deliberately not alphabetical: sorting would put "beta" first, so the equality below fails
  // unless the order is kept. The statuses include a negative one and the largest int32_t.
  const kvcache::Features features = {{"dark-mode", 1}, {"beta", -5}, {"zeta", 2147483647}};
  {
    Session writer;
    writer.setFeatures("app", features);
    // A single status is enough to start a feature list; "other" has no values and no earlier
    // setFeatures().
    writer.setFeatureStatus("other", "solo", 4);
    writer.commit();
  }
  Session session;
  EXPECT_EQ(session.features("app"), features);
  EXPECT_EQ(session.featureStatus("app", "beta"), std::optional<int32_t>(-5));
  EXPECT_EQ(session.featureStatus("app", "missing"), std::nullopt);
  EXPECT_EQ(session.features("other"), (kvcache::Features{{"solo", 4}}));

  session.setFeatureStatus("app", "beta", 0);
  // Zero is a stored status like the others and must not be confused with std::nullopt, which
  // means the feature is absent.
  EXPECT_EQ(session.featureStatus("app", "beta"), std::optional<int32_t>(0));
  EXPECT_TRUE(session.eraseFeatures("app"));
  EXPECT_TRUE(session.features("app").empty());
  EXPECT_EQ(session.features("other"), (kvcache::Features{{"solo", 4}}));
}

TEST_F(CppSessionTest, VersionAndStatusTexts) {
  Session session;
  kvcache::Version version = session.version();
  EXPECT_EQ(version.major, 1);
  EXPECT_FALSE(version.banner.empty());
  EXPECT_STREQ(kvcache::statusText(KVC_STATUS_NOT_FOUND), "not found");
}

TEST_F(CppSessionTest, TwoSessionsChangingDifferentKeysKeepBoth) {
  Session first;
  // Both sessions exist before either commits, so second has no knowledge of key "a". Its commit
  // must merge its own change into the file that first wrote; writing out its own view of "app"
  // would lose "a".
  Session second;
  first.set("app", "a", "1");
  second.set("app", "b", "2");
  first.commit();
  second.commit();
  Session reader;
  EXPECT_EQ(reader.get("app", "a"), std::optional<std::string>("1"));
  EXPECT_EQ(reader.get("app", "b"), std::optional<std::string>("2"));
}

}  // namespace
