// Bad input to the record session functions: the statuses and messages, and
// that neither the session's documents nor the store change.
#include <cstring>
#include <functional>

#include "RecordTestSupport.h"
#include "api/KVCacheSessionInterface.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::FeatureListBuilder;
using recordtest::RadavaValues;
using Strings = std::vector<std::string>;

// A complete, valid record. Each bad write takes a new copy and makes one thing wrong with it.
const RadavaValues kValues = {1, "s", "d", 2, "v", 3, "l", {0, 0, 0, 0, 0}, 4};
// A writable array for the record's char pointer fields. It lies outside the functions so that
// lambdas without captures can use it.
char kEmptyText[] = "";

// One refused call together with the answer it should give. The session is a parameter because the
// tests open a new one for each entry, and std::function is used because some of the lambdas carry
// the subdomain with them.
struct BadWrite {
  const char* label;
  std::function<KVCacheStatus(KVCacheSessionRef)> write;
  KVCacheStatus status;
  KVCLogLevel level;
  const char* message;
};

// Builds the refused writes for one subdomain, so that the same list can run against a subdomain
// that is not stored and against one that is. Entries about a null or empty subdomain ignore the
// parameter.
std::vector<BadWrite> badWrites(const char* subdomain) {
  // The lambdas run after this function has returned. Statics are still alive then and need no
  // capture; a plain local would be gone.
  static FeatureListBuilder emptyId({{"a", 1}, {"", 2}});
  static FeatureListBuilder nullId({{nullptr, 1}});
  static FeatureListBuilder good({{"a", 1}});
  static KVCFeatures noList = {nullptr};
  static asnInst_InstallerProductInfo info = {};
  // A copy that the lambdas capture by value, so that c_str stays valid for as long as the
  // returned list does.
  const std::string sub = subdomain;
  // Makes a write from a function that spoils a record: the write takes a good record, lets spoil
  // damage one field and sends it. Since the record is built inside the write, running an entry
  // twice starts from good values both times.
  auto radava = [sub](void (*spoil)(KVCRadavaData&)) {
    return [sub, spoil](KVCacheSessionRef s) {
      KVCRadavaData data = kValues.record();
      spoil(data);
      return KVCacheSetRadavaData(s, sub.c_str(), &data);
    };
  };
  // The same wording as in the codec, but with "Warn:" in front and logged as a warning.
  const char* kNullText =
      "Warn:Got Null value in radava data elements. Either serialNumber,displaySerialNumber, "
      "language or productVersion is null.";
  const char* kEmpty =
      "Warn:Got empty string value in radava data elements. Either "
      "serialNumber,displaySerialNumber, language or productVersion is empty string.";
  // A null argument gives 5 and an empty one 4; a null or empty text inside a radava record also
  // gives 4. A null feature list and bad feature ids are logged at info level without "Warn:",
  // with the same messages that kvcSetFeatures gives when it is called directly on a document.
  return {
      {"radava: null subdomain",
       [](KVCacheSessionRef s) {
         KVCRadavaData d = kValues.record();
         return KVCacheSetRadavaData(s, nullptr, &d);
       },
       5, KVC_LOG_WARNING, "Warn:Invalid argument subdomain or radava data is null."},
      {"radava: empty subdomain",
       [](KVCacheSessionRef s) {
         KVCRadavaData d = kValues.record();
         return KVCacheSetRadavaData(s, "", &d);
       },
       4, KVC_LOG_WARNING, "Warn:Invalid argument subdomain id is empty."},
      {"radava: null record",
       [sub](KVCacheSessionRef s) { return KVCacheSetRadavaData(s, sub.c_str(), nullptr); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain or radava data is null."},
      {"radava: null serialNumber", radava([](KVCRadavaData& d) { d.serialNumber = nullptr; }), 4,
       KVC_LOG_WARNING, kNullText},
      {"radava: null productVersion", radava([](KVCRadavaData& d) { d.productVersion = nullptr; }),
       4, KVC_LOG_WARNING, kNullText},
      {"radava: empty serialNumber", radava([](KVCRadavaData& d) { d.serialNumber = kEmptyText; }),
       4, KVC_LOG_WARNING, kEmpty},
      {"radava: empty language", radava([](KVCRadavaData& d) { d.language = kEmptyText; }), 4,
       KVC_LOG_WARNING, kEmpty},
      {"installer: null subdomain",
       [](KVCacheSessionRef s) { return KVCacheSetASNRadavaData(s, nullptr, &info); }, 5,
       KVC_LOG_WARNING,
       "Warn:Invalid argument subdomain or Installer product info (ASN radava) data is null."},
      {"installer: null record",
       [sub](KVCacheSessionRef s) { return KVCacheSetASNRadavaData(s, sub.c_str(), nullptr); }, 5,
       KVC_LOG_WARNING,
       "Warn:Invalid argument subdomain or Installer product info (ASN radava) data is null."},
      {"installer: empty subdomain",
       [](KVCacheSessionRef s) { return KVCacheSetASNRadavaData(s, "", &info); }, 4,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain id is empty."},
      {"features: null subdomain",
       [](KVCacheSessionRef s) { return KVCacheSetFeatures(s, nullptr, good.features()); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain or inFeatures is null."},
      {"features: null features",
       [sub](KVCacheSessionRef s) { return KVCacheSetFeatures(s, sub.c_str(), nullptr); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain or inFeatures is null."},
      {"features: empty subdomain",
       [](KVCacheSessionRef s) { return KVCacheSetFeatures(s, "", good.features()); }, 4,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty."},
      {"features: null list",
       [sub](KVCacheSessionRef s) { return KVCacheSetFeatures(s, sub.c_str(), &noList); }, 5,
       KVC_LOG_INFO, "Invalid argument subdomain or key or value is null."},
      {"features: empty id",
       [sub](KVCacheSessionRef s) {
         // The list holds a valid entry before the one with the empty id, so a partial write would
         // leave a=1 behind.
         return KVCacheSetFeatures(s, sub.c_str(), emptyId.features());
       },
       4, KVC_LOG_INFO, "Invalid features list."},
      {"features: null id",
       [sub](KVCacheSessionRef s) { return KVCacheSetFeatures(s, sub.c_str(), nullId.features()); },
       4, KVC_LOG_INFO, "Invalid features list."},
      {"feature: null subdomain",
       [](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, nullptr, "f", 1); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain or inFeatureID is null."},
      {"feature: null id",
       [sub](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, sub.c_str(), nullptr, 1); },
       5, KVC_LOG_WARNING, "Warn:Invalid argument subdomain or inFeatureID is null."},
      {"feature: empty id",
       [sub](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, sub.c_str(), "", 1); }, 4,
       KVC_LOG_WARNING, "Warn:Invalid argument inSubdomainID or inFeatureID is empty."},
      {"feature: empty subdomain",
       [](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "", "f", 1); }, 4,
       KVC_LOG_WARNING, "Warn:Invalid argument inSubdomainID or inFeatureID is empty."},
  };
}

Strings allSubdomains(KVCacheSessionRef session) {
  char** list = nullptr;
  EXPECT_EQ(0u, KVCacheGetAllSubDomains(session, &list));
  Strings names;
  // The list ends with a null entry. The names are copied because the list is freed right after,
  // and a list left null by a failed call gives no names.
  for (char** entry = list; entry && *entry; ++entry) names.push_back(*entry);
  KVCacheFreeKVStringList(session, &list);
  return names;
}

// These tests go through sessions and a real store folder. A refused write is therefore judged
// twice: by what the open session still shows, and by the files once the session is closed with a
// commit.
class RecordBadInputTest : public kvctest::TestStoreRoot {};

TEST_F(RecordBadInputTest, RefusedWritesLeaveNoDocumentBehind) {
  // Some other subdomain is stored, so that the store folder exists.
  KVCacheSessionRef seed = nullptr;
  ASSERT_EQ(0u, KVCacheCreateSession(1, &seed));
  ASSERT_EQ(0u, KVCacheSetValue(seed, "seed.app", "k", "v"));
  // The second argument asks for a commit; this is what puts the file into the folder.
  ASSERT_EQ(0u, KVCacheCloseSession(seed, true));
  // The reference for all rounds below: exactly one file, that of seed.app.
  const Strings files = recordtest::listFolder(storeFolder());
  ASSERT_EQ(1u, files.size());

  for (const BadWrite& w : badWrites("fresh.app")) {
    SCOPED_TRACE(w.label);
    KVCacheSessionRef session = nullptr;
    // Each entry gets its own session, so a document wrongly created by one write cannot affect
    // the checks of the next.
    ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
    kvctest::clearLog();
    EXPECT_EQ(w.status, w.write(session));
    EXPECT_TRUE(kvctest::logged(w.level, w.message));

    const char* value = nullptr;
    // 0x301 says that there is no document to read from. If the refused write had created one, the
    // lookup of the key would give another answer.
    EXPECT_EQ(0x301u, KVCacheGetValue(session, "fresh.app", "VERSION", &value));
    int32_t featureStatus = 0;
    EXPECT_EQ(0x301u, KVCacheGetFeatureStatus(session, "fresh.app", "f", &featureStatus))
        << "no features document";
    KVCFeatures features = {nullptr};
    // A null subdomain asks for the features of all subdomains, which also finds no features
    // document.
    EXPECT_EQ(0x301u, KVCacheGetFeatures(session, nullptr, &features));
    // The list of subdomains must not show fresh.app either, even before anything is committed.
    EXPECT_EQ(Strings({"seed.app"}), allSubdomains(session));
    // Committing is deliberate. A document left in the session by a refused write would be written
    // out now and appear in the listing below.
    EXPECT_EQ(0u, KVCacheCloseSession(session, true));
    EXPECT_EQ(files, recordtest::listFolder(storeFolder())) << "no file after the commit";
  }
}

TEST_F(RecordBadInputTest, RefusedWritesLeaveStoredDocumentsAlone) {
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
  // The value and the feature end up in two different files, one for old.app and one for the
  // features document, so both have to be watched.
  ASSERT_EQ(0u, KVCacheSetValue(session, "old.app", "k", "v"));
  ASSERT_EQ(0u, KVCacheSetFeatureStatus(session, "old.app", "f", 3));
  ASSERT_EQ(0u, KVCacheCloseSession(session, true));
  const std::string documentPath = storePath(recordtest::storeFileName("old.app"));
  const std::string featuresPath = storePath(recordtest::storeFileName("__kvc_features__"));
  const std::string documentBefore = kvctest::readFile(documentPath);
  const std::string featuresBefore = kvctest::readFile(featuresPath);
  // Guards the comparisons below, which would prove nothing if both sides were empty.
  ASSERT_FALSE(documentBefore.empty());

  for (const BadWrite& w : badWrites("old.app")) {
    SCOPED_TRACE(w.label);
    // Reuses the handle variable of the session closed before; each round reads the stored files
    // through a new session.
    ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
    EXPECT_EQ(w.status, w.write(session));
    char** keys = nullptr;
    ASSERT_EQ(0u, KVCacheGetAllKeysFromSubDomain(session, "old.app", &keys));
    // Has to stop the test when the list is empty, because a null entry cannot be compared as text
    // on the next line.
    ASSERT_NE(nullptr, keys[0]);
    EXPECT_STREQ("k", keys[0]);
    // The null that ends the list comes directly after "k", so neither a radava nor an installer
    // record was added to the subdomain.
    EXPECT_EQ(nullptr, keys[1]) << "no record key was added";
    KVCacheFreeKVStringList(session, &keys);
    KVCFeatures features = {nullptr};
    ASSERT_EQ(0u, KVCacheGetFeatures(session, "old.app", &features));
    // Still the one stored feature. Several of the refused lists contain a=1, which would show up
    // here.
    EXPECT_EQ(Strings({"f=3"}), recordtest::describeFeatures(features));
    KVCacheFreeFeatures(session, &features);
    EXPECT_EQ(0u, KVCacheCloseSession(session, true));
    // Compared after a commit, so a refused write that left a changed document in the session
    // would be caught here.
    EXPECT_EQ(documentBefore, kvctest::readFile(documentPath)) << "the file was not rewritten";
    EXPECT_EQ(featuresBefore, kvctest::readFile(featuresPath));
  }
}

TEST_F(RecordBadInputTest, BadArgumentsOfReads) {
  KVCacheSessionRef session = nullptr;
  ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
  // Usable targets for the results, so that in each case only the argument named in the label is
  // wrong.
  KVCRadavaData radava = {};
  asnInst_InstallerProductInfo info = {};
  int32_t status = 0;
  // The subdomain "app" is not stored anywhere, yet the cases that name it expect 4 or 5 and not a
  // status for missing data. The arguments are therefore checked before any document is looked up.
  // The two free calls and the deletion follow the same rule of 5 for null.
  struct Case {
    const char* label;
    // Takes no session, unlike the writes above: all cases share the one opened here, and the
    // lambdas hold it by reference and run before this function ends.
    std::function<KVCacheStatus()> read;
    KVCacheStatus status;
    KVCLogLevel level;
    const char* message;
  } cases[] = {
      {"radava: null subdomain", [&] { return KVCacheGetRadavaData(session, nullptr, &radava); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null."},
      {"radava: null out", [&] { return KVCacheGetRadavaData(session, "app", nullptr); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null."},
      {"radava: empty subdomain", [&] { return KVCacheGetRadavaData(session, "", &radava); }, 4,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty."},
      {"installer: null out", [&] { return KVCacheGetASNRadavaData(session, "app", nullptr); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null."},
      {"installer: empty subdomain", [&] { return KVCacheGetASNRadavaData(session, "", &info); }, 4,
       KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty."},
      {"features: null out", [&] { return KVCacheGetFeatures(session, "app", nullptr); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument outFeatures is null."},
      {"feature: null out", [&] { return KVCacheGetFeatureStatus(session, "app", "f", nullptr); },
       5, KVC_LOG_WARNING, "Warn:Invalid argument subdomain or inFeatureID is null."},
      {"feature: empty id", [&] { return KVCacheGetFeatureStatus(session, "app", "", &status); }, 4,
       KVC_LOG_WARNING, "Warn:Invalid argument inSubdomainID or inFeatureID is empty."},
      {"delete features: null",
       [&] { return KVCacheDeleteAllFeaturesFromSubDomain(session, nullptr); }, 5, KVC_LOG_WARNING,
       "Warn:Invalid argument subdomain or key or value is null."},
      {"delete features: empty", [&] { return KVCacheDeleteAllFeaturesFromSubDomain(session, ""); },
       4, KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty."},
      {"free radava: null", [&] { return KVCacheFreeRadavaData(session, nullptr); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument null radava passed."},
      {"free features: null", [&] { return KVCacheFreeFeatures(session, nullptr); }, 5,
       KVC_LOG_WARNING, "Warn:Invalid argument Null features passed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Several cases expect the same message, so the log has to start empty each time.
    kvctest::clearLog();
    EXPECT_EQ(c.status, c.read());
    EXPECT_TRUE(kvctest::logged(c.level, c.message));
  }
  // Closed without a commit, as there is nothing to keep.
  KVCacheCloseSession(session, false);
}

TEST_F(RecordBadInputTest, AnInvalidHandleIsRefusedBeforeAnythingElse) {
  KVCRadavaData radava = {};
  asnInst_InstallerProductInfo info = {};
  // Valid arguments for most of the calls, so that the handle is the only thing wrong with them.
  FeatureListBuilder list({{"a", 1}});
  KVCFeatures features = {nullptr};
  int32_t status = 0;
  // Some calls also pass null for other arguments. With a good session those give 5, as the tests
  // above show; here they must give 4, which proves that the handle is checked first.
  const std::function<KVCacheStatus(KVCacheSessionRef)> calls[] = {
      [&](KVCacheSessionRef s) { return KVCacheGetRadavaData(s, "app", &radava); },
      [&](KVCacheSessionRef s) { return KVCacheSetRadavaData(s, nullptr, nullptr); },
      [&](KVCacheSessionRef s) { return KVCacheFreeRadavaData(s, nullptr); },
      [&](KVCacheSessionRef s) { return KVCacheDeleteRadavaData(s, "app"); },
      [&](KVCacheSessionRef s) { return KVCacheSetASNRadavaData(s, "app", &info); },
      [&](KVCacheSessionRef s) { return KVCacheGetASNRadavaData(s, "app", &info); },
      [&](KVCacheSessionRef s) { return KVCacheDeleteASNRadavaData(s, "app"); },
      [&](KVCacheSessionRef s) { return KVCacheGetFeatures(s, "app", &features); },
      [&](KVCacheSessionRef s) { return KVCacheSetFeatures(s, "app", list.features()); },
      [&](KVCacheSessionRef s) { return KVCacheGetFeatureStatus(s, "app", "a", &status); },
      [&](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "app", "a", 1); },
      [&](KVCacheSessionRef s) { return KVCacheDeleteAllFeaturesFromSubDomain(s, "app"); },
      [&](KVCacheSessionRef s) { return KVCacheFreeFeatures(s, nullptr); },
  };
  // Null is also what a failed creation hands out.
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    // The lambdas carry no label, so the position in the array identifies a failing call.
    SCOPED_TRACE(i);
    kvctest::clearLog();
    EXPECT_EQ(4u, calls[i](nullptr));
    // A refused handle differs from the other refusals in leaving no message; the status is the
    // only sign.
    EXPECT_TRUE(kvctest::capturedLog().empty()) << "nothing is logged";
  }
  // None of the calls, the writes included, may put a file into the store folder.
  EXPECT_EQ(Strings(), recordtest::listFolder(storeFolder()));
}

}  // namespace
