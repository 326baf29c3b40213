// Records changed by two processes at once: both processes load the stored
// documents first, then commit in either order or together; the file holds
// both processes' changes afterwards.
#include <cstring>
#include <string>

#include "RecordTestSupport.h"
#include "api/KVCacheSessionInterface.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::describeFeatures;
using recordtest::RadavaValues;
using recordtest::StartGate;
using Strings = std::vector<std::string>;

// Decides which gate runSideBySide opens first. With the two ordered values the other child stays
// blocked until the first one has exited, so the commits cannot overlap. With Together nothing
// orders them.
enum class Order { FirstThenSecond, SecondThenFirst, Together };

// The text goes into SCOPED_TRACE, so a failed check names the case it came from. The return after
// the switch is reached only for a value that is none of the enumerators.
const char* orderName(Order order) {
  switch (order) {
    case Order::FirstThenSecond:
      return "first child commits first";
    case Order::SecondThenFirst:
      return "second child commits first";
    case Order::Together:
      return "both commit together";
  }
  return "";
}

// One child: loads what it needs (load), waits at its gate, then changes and
// commits (change).  Exit status 0 when every step succeeded.
struct ChildJob {
  // The tests leave this null; runSideBySide fills it in before the child starts. Separate gates
  // are what let one child go on while the other still waits.
  StartGate* gate;
  // Runs before the gate, so the session holds the document as it was before the other child
  // commits.
  KVCacheStatus (*load)(KVCacheSessionRef, int round);
  KVCacheStatus (*change)(KVCacheSessionRef, int round);
  // Becomes part of the values written, so a value left from an earlier round cannot pass for a
  // new one.
  int round;
};

// The exit status tells which step failed: 10 creating the session, 11 loading, 12 changing, 13
// the closing commit.
int runJob(void* arg) {
  ChildJob* job = static_cast<ChildJob*>(arg);
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != 0) return 10;
  KVCacheStatus loaded = job->load(session, job->round);
  job->gate->arriveAndWait();
  // The load result is looked at only after the gate. A child whose load failed still arrives, so
  // the parent is not left waiting for an arrival that never comes.
  if (loaded != 0) return 11;
  if (job->change(session, job->round) != 0) return 12;
  return KVCacheCloseSession(session, true) == 0 ? 0 : 13;
}

// Runs both jobs so that both have loaded before either changes anything,
// then lets them commit in the given order.  Returns their exit statuses.
std::pair<int, int> runSideBySide(ChildJob first, ChildJob second, Order order) {
  StartGate firstGate;
  StartGate secondGate;
  first.gate = &firstGate;
  second.gate = &secondGate;
  pid_t a = recordtest::startChild(runJob, &first);
  pid_t b = recordtest::startChild(runJob, &second);
  // Both arrivals must be in before either gate opens. Otherwise the second child could load a
  // document that already holds the first child's commit, and the test would no longer cover two
  // sessions that started from the same state.
  EXPECT_TRUE(firstGate.waitForArrivals(1));
  EXPECT_TRUE(secondGate.waitForArrivals(1));
  int statusA = -1;
  int statusB = -1;
  switch (order) {
    case Order::FirstThenSecond:
      firstGate.release(1);
      // Waiting for the exit here, before the other gate opens, is what puts this child's commit
      // wholly before the other's.
      statusA = recordtest::waitChild(a);
      secondGate.release(1);
      statusB = recordtest::waitChild(b);
      break;
    case Order::SecondThenFirst:
      secondGate.release(1);
      statusB = recordtest::waitChild(b);
      firstGate.release(1);
      statusA = recordtest::waitChild(a);
      break;
    case Order::Together:
      // Nothing is waited for between the two releases, so the commits may overlap or fall in
      // either order. The waits below just collect the statuses.
      firstGate.release(1);
      secondGate.release(1);
      statusA = recordtest::waitChild(a);
      statusB = recordtest::waitChild(b);
      break;
  }
  return {statusA, statusB};
}

// Round 2 gives "SN-2", -2, "1.2" and 4294967293 among its fields, so the record differs from that
// of round 1 in both texts and numbers.
RadavaValues radavaOfRound(int round) {
  return {round,  "SN-" + std::to_string(round), "D",
          -round, "1." + std::to_string(round),  2,
          "en",   {7, -1, round, 0, 1},          4294967295u - static_cast<uint32_t>(round)};
}

// The value read is ignored; the read is there to make the session load the "app" document. The
// test commits "base" beforehand so that there is something to find.
KVCacheStatus loadApp(KVCacheSessionRef session, int) {
  const char* value = nullptr;
  return KVCacheGetValue(session, "app", "base", &value);
}

KVCacheStatus setRadava(KVCacheSessionRef session, int round) {
  RadavaValues values = radavaOfRound(round);
  KVCRadavaData data = values.record();
  return KVCacheSetRadavaData(session, "app", &data);
}

// Writes to the same subdomain as setRadava but under other keys, in round 2 "r2v0" to "r2v9". The
// first failing set ends the loop, and runJob turns its status into exit status 12.
KVCacheStatus setPlainKeys(KVCacheSessionRef session, int round) {
  for (int i = 0; i < 10; ++i) {
    std::string key = "key" + std::to_string(i);
    std::string value = "r" + std::to_string(round) + "v" + std::to_string(i);
    KVCacheStatus status = KVCacheSetValue(session, "app", key.c_str(), value.c_str());
    if (status != 0) return status;
  }
  return 0;
}

class RecordConcurrencyTest : public kvctest::TestStoreRoot {};

// The store is not emptied between the rounds. From round 2 on the children start from the
// previous round's record and keys, so a lost write shows up as an old value.
TEST_F(RecordConcurrencyTest, RadavaAndPlainKeysOfOneSubdomainFromTwoProcesses) {
  const Order orders[] = {Order::FirstThenSecond, Order::SecondThenFirst, Order::Together};
  int round = 0;
  for (Order order : orders) {
    SCOPED_TRACE(orderName(order));
    ++round;
    KVCacheSessionRef session = nullptr;
    ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
    // Neither child writes this key. It has to come through both commits unchanged.
    ASSERT_EQ(0u, KVCacheSetValue(session, "app", "base", "kept"));
    ASSERT_EQ(0u, KVCacheCloseSession(session, true));

    ChildJob radava = {nullptr, loadApp, setRadava, round};
    ChildJob plain = {nullptr, loadApp, setPlainKeys, round};
    std::pair<int, int> statuses = runSideBySide(radava, plain, order);
    ASSERT_EQ(0, statuses.first);
    ASSERT_EQ(0, statuses.second);

    ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
    KVCRadavaData out = {};
    ASSERT_EQ(0u, KVCacheGetRadavaData(session, "app", &out));
    // Had the plain-key child written back its older copy of the subdomain, this record would be
    // missing in round 1 and hold the previous round's values later.
    recordtest::expectRadavaEquals(radavaOfRound(round), out);
    KVCacheFreeRadavaData(session, &out);
    const char* value = nullptr;
    ASSERT_EQ(0u, KVCacheGetValue(session, "app", "base", &value));
    EXPECT_STREQ("kept", value);
    for (int i = 0; i < 10; ++i) {
      std::string key = "key" + std::to_string(i);
      ASSERT_EQ(0u, KVCacheGetValue(session, "app", key.c_str(), &value)) << key;
      EXPECT_EQ("r" + std::to_string(round) + "v" + std::to_string(i), value);
    }
    ASSERT_EQ(0u, KVCacheCloseSession(session, false));
  }
}

KVCacheStatus loadFeatures(KVCacheSessionRef session, int) {
  // Loads the features document when it is stored; none stored is fine.
  KVCFeatures out = {nullptr};
  // The null subdomain asks for the features of all subdomains, which is enough to load the shared
  // features document.
  KVCacheStatus status = KVCacheGetFeatures(session, nullptr, &out);
  KVCacheFreeFeatures(session, &out);
  return status == 0x301 ? 0 : status;
}

// Sets a whole list, so whatever "a.app" had before, such as the "old" feature of the stored
// cases, must be gone afterwards.
KVCacheStatus setFeaturesOfA(KVCacheSessionRef session, int round) {
  recordtest::FeatureListBuilder list({{"fa1", round}, {"fa2", -round}});
  return KVCacheSetFeatures(session, "a.app", list.features());
}

// Sets single features instead of a list, in round 3 to 103 and -103. The second call is made only
// when the first succeeded.
KVCacheStatus setFeaturesOfB(KVCacheSessionRef session, int round) {
  KVCacheStatus status = KVCacheSetFeatureStatus(session, "b.app", "fb1", 100 + round);
  return status != 0 ? status : KVCacheSetFeatureStatus(session, "b.app", "fb2", -100 - round);
}

// Both children change the one features document, though under different subdomains. In the cases
// with none stored, each child has found no document when it starts to write, so the later commit
// must still keep what the earlier one created.
TEST_F(RecordConcurrencyTest, FeaturesOfTwoSubdomainsFromTwoProcesses) {
  struct Case {
    bool stored;  // a features document exists before the children start
    Order order;
  } cases[] = {
      {true, Order::FirstThenSecond},  {true, Order::SecondThenFirst},  {true, Order::Together},
      {false, Order::FirstThenSecond}, {false, Order::SecondThenFirst}, {false, Order::Together},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(orderName(c.order)) + (c.stored ? ", stored" : ", none stored"));
    ++round;
    // Empties the store so that a case without stored features really starts without the document
    // the previous case left. The names are listed in full before the first file is removed.
    for (const std::string& name : recordtest::listFolder(storeFolder()))
      ASSERT_EQ(0, std::remove(storePath(name).c_str()));
    KVCacheSessionRef session = nullptr;
    if (c.stored) {
      ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
      // No child touches "c.app", so its feature must survive, while "old" under "a.app" must give
      // way to the new list.
      ASSERT_EQ(0u, KVCacheSetFeatureStatus(session, "c.app", "fc", 1));
      ASSERT_EQ(0u, KVCacheSetFeatureStatus(session, "a.app", "old", 1));
      ASSERT_EQ(0u, KVCacheCloseSession(session, true));
    }

    ChildJob a = {nullptr, loadFeatures, setFeaturesOfA, round};
    ChildJob b = {nullptr, loadFeatures, setFeaturesOfB, round};
    std::pair<int, int> statuses = runSideBySide(a, b, c.order);
    ASSERT_EQ(0, statuses.first);
    ASSERT_EQ(0, statuses.second);

    ASSERT_EQ(0u, KVCacheCreateSession(1, &session));
    KVCFeatures out = {nullptr};
    ASSERT_EQ(0u, KVCacheGetFeatures(session, "a.app", &out));
    EXPECT_EQ(Strings({"fa1=" + std::to_string(round), "fa2=" + std::to_string(-round)}),
              describeFeatures(out))
        << "a whole list replaces the stored one";
    KVCacheFreeFeatures(session, &out);
    ASSERT_EQ(0u, KVCacheGetFeatures(session, "b.app", &out));
    EXPECT_EQ(
        Strings({"fb1=" + std::to_string(100 + round), "fb2=" + std::to_string(-100 - round)}),
        describeFeatures(out));
    KVCacheFreeFeatures(session, &out);
    // In the other cases "c.app" was never written, so there is nothing to look up.
    if (c.stored) {
      ASSERT_EQ(0u, KVCacheGetFeatures(session, "c.app", &out));
      EXPECT_EQ(Strings({"fc=1"}), describeFeatures(out));
      KVCacheFreeFeatures(session, &out);
    }
    ASSERT_EQ(0u, KVCacheCloseSession(session, false));
  }
}

}  // namespace
