// What a watcher reports when another process commits: each kind of change
// of a subdomain, with events and with the polling method.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KVCacheWatch.h"
#include "testutil/TestStore.h"
#include "watch/WatchTestSupport.h"

namespace {

using namespace kvcwatchtest;

using Change = std::function<KVCacheStatus(KVCacheSessionRef)>;

// The store every case starts from: two subdomains with values, records
// and features.
KVCacheStatus baseline(KVCacheSessionRef s) {
  // Each step runs only while the status is 0, so the first failure skips the rest and is what the
  // caller gets.
  KVCacheStatus status = 0;
  // The cases depend on these exact values. "SameValueAgain" writes "red" once more and expects no
  // report, while the others need a value that differs from the one here, such as "SN-B" against
  // "SN-A" or 2 against 1 for the installer record.
  if (!status) status = KVCacheSetValue(s, "app", "color", "red");
  if (!status) status = KVCacheSetValue(s, "app", "size", "10");
  if (!status) status = setRadava(s, "app", "SN-A");
  if (!status) status = setInstallerInfo(s, "app", 1);
  if (!status) status = KVCacheSetFeatureStatus(s, "app", "dark", 1);
  if (!status) status = KVCacheSetValue(s, "other", "size", "big");
  if (!status) status = KVCacheSetFeatureStatus(s, "other", "beta", 0);
  return status;
}

struct ChangeCase {
  // Becomes part of the test name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  Change change;  // committed by a child process
  // Subdomain to the OR of its KVC_WATCH_ bits; an empty map means that nothing may be reported.
  Changes expected;
};

// The masks are exact. Deleting "app" expects KVC_WATCH_DELETED alone, although the baseline also
// gave it records and a feature, and a subdomain that gains just a feature expects no values bit.
const ChangeCase kCases[] = {
    {"NewValue",
     [](KVCacheSessionRef s) { return KVCacheSetValue(s, "app", "shape", "round"); },
     {{"app", KVC_WATCH_VALUES}}},
    {"ChangedValue",
     [](KVCacheSessionRef s) { return KVCacheSetValue(s, "app", "color", "blue"); },
     {{"app", KVC_WATCH_VALUES}}},
    {"DeletedKey",
     [](KVCacheSessionRef s) { return KVCacheDeleteKeyInSubDomain(s, "app", "color"); },
     {{"app", KVC_WATCH_VALUES}}},
    {"SameValueAgain",
     [](KVCacheSessionRef s) { return KVCacheSetValue(s, "app", "color", "red"); },
     {}},
    {"DeletedSubdomain",
     [](KVCacheSessionRef s) { return KVCacheDeleteSubDomain(s, "app"); },
     {{"app", KVC_WATCH_DELETED}}},
    {"NewSubdomain",
     [](KVCacheSessionRef s) { return KVCacheSetValue(s, "fresh", "k", "v"); },
     {{"fresh", KVC_WATCH_VALUES}}},
    {"FeatureOfOneSubdomain",
     [](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "app", "dark", 0); },
     {{"app", KVC_WATCH_FEATURES}}},
    {"FeaturesOfANewSubdomain",
     [](KVCacheSessionRef s) { return KVCacheSetFeatureStatus(s, "third", "x", 1); },
     {{"third", KVC_WATCH_FEATURES}}},
    {"AllFeaturesDeleted",
     [](KVCacheSessionRef s) { return KVCacheDeleteAllFeaturesFromSubDomain(s, "other"); },
     {{"other", KVC_WATCH_FEATURES}}},
    {"RadavaRecord",
     [](KVCacheSessionRef s) { return setRadava(s, "app", "SN-B"); },
     {{"app", KVC_WATCH_RECORDS}}},
    {"InstallerRecord",
     [](KVCacheSessionRef s) { return setInstallerInfo(s, "app", 2); },
     {{"app", KVC_WATCH_RECORDS}}},
    {"RadavaDeleted",
     [](KVCacheSessionRef s) { return KVCacheDeleteRadavaData(s, "app"); },
     {{"app", KVC_WATCH_RECORDS}}},
    {"ValueAndFeatureAtOnce",
     [](KVCacheSessionRef s) {
       // Both writes go through one session and touch one subdomain, so they are expected as a
       // single entry with two bits. If the first write fails, its status is returned and the
       // second is not tried.
       KVCacheStatus status = KVCacheSetValue(s, "other", "size", "small");
       return status ? status : KVCacheSetFeatureStatus(s, "other", "beta", 2);
     },
     {{"other", KVC_WATCH_VALUES | KVC_WATCH_FEATURES}}},
    {"TwoSubdomains",
     [](KVCacheSessionRef s) {
       // "other" is written first though the expected list starts with "app": changes are keyed by
       // subdomain, so the order of writes plays no part.
       KVCacheStatus status = KVCacheSetValue(s, "other", "size", "small");
       return status ? status : KVCacheSetValue(s, "app", "color", "green");
     },
     {{"app", KVC_WATCH_VALUES}, {"other", KVC_WATCH_VALUES}}},
};

class WatcherChangesTest : public kvctest::TestStoreRoot,
                           public ::testing::WithParamInterface<std::tuple<Method, size_t>> {};

TEST_P(WatcherChangesTest, ReportsExactlyWhatTheWriterCommitted) {
  const Method method = std::get<0>(GetParam());
  const ChangeCase& c = kCases[std::get<1>(GetParam())];
  // The baseline must be in the store before the watcher is made. The other way round, its own
  // writes would be reported on top of the case's change.
  ASSERT_EQ(inSession(baseline), 0u);

  WatcherHandle watcher;
  ASSERT_EQ(watcher.create(method), 0u);
  // The change is made in a child process, so the watcher can learn of it only through the store.
  ASSERT_EQ(inChild([&] { return static_cast<int>(inSession(c.change)); }), 0);

  // A case that changes nothing still waits past a few polling intervals.
  Changes got = gather(watcher.get(), c.expected.empty() ? 1000 : 10000);
  // The whole set is compared, so an extra subdomain or an extra bit fails just as a missing one
  // does.
  EXPECT_EQ(describe(got), describe(c.expected));
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Method, size_t>>& info) {
  // Index 3, for example, gives the method's name followed by "_SameValueAgain".
  return std::string(methodName(std::get<0>(info.param))) + "_" +
         kCases[std::get<1>(info.param)].name;
}

// 2 methods times 14 rows make 28 tests. The range stops before std::size(kCases), so a new row is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, WatcherChangesTest,
                         ::testing::Combine(::testing::Values(Method::Native, Method::Polling),
                                            ::testing::Range<size_t>(0, std::size(kCases))),
                         caseName);

}  // namespace
