// Records through the session functions: every field survives a commit, a
// new session and another process; stored files written by hand; plain text
// under a record key; deletion; and who releases what.
#include <cstring>
#include <string>

#include "RecordTestSupport.h"
#include "api/KVCacheSessionInterface.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::describeFeatures;
using recordtest::expectRadavaAllZero;
using recordtest::expectRadavaEquals;
using recordtest::FeatureListBuilder;
using recordtest::RadavaValues;
using recordtest::storedDocument;
using Strings = std::vector<std::string>;

// Uses EXPECT because the ASSERT macros return without a value and so work only in void functions.
// When creation fails, the failure is recorded and the caller gets whatever the session variable
// then holds.
KVCacheSessionRef openSession() {
  KVCacheSessionRef session = nullptr;
  EXPECT_EQ(0u, KVCacheCreateSession(7, &session));
  return session;
}

// Starts the text pointers at null, so freeing the record is harmless even when the get before it
// filled nothing in.
KVCRadavaData zeroRecord() {
  KVCRadavaData data;
  std::memset(&data, 0, sizeof data);
  return data;
}

// Gives each row a subdomain of its own, so that rows do not overwrite each other. Writers and
// readers both derive the name from the index: row 2 is "com.example.row2".
std::string rowSubdomain(size_t row) { return "com.example.row" + std::to_string(row); }

// Reads every row of the table back in a fresh session (in this process or
// a child); true when all fields matched.
bool radavaRowsReadBack(const std::vector<RadavaValues>& rows) {
  KVCacheSessionRef session = openSession();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(rows[i]));
    KVCRadavaData out = zeroRecord();
    EXPECT_EQ(0u, KVCacheGetRadavaData(session, rowSubdomain(i).c_str(), &out));
    expectRadavaEquals(rows[i], out);
    // The get hands out text that belongs to the caller, so each row is released before the next
    // one is read.
    EXPECT_EQ(0u, KVCacheFreeRadavaData(session, &out));
  }
  EXPECT_EQ(0u, KVCacheCloseSession(session, false));
  // HasFailure looks at the whole running test. A failure recorded before this call therefore
  // gives false too, even if all rows matched.
  return !::testing::Test::HasFailure();
}

// A failed expectation in the child does not reach the parent's test result, so it is turned into
// the exit status that the parent compares with 0.
int radavaRowsInChild(void* rows) {
  return radavaRowsReadBack(*static_cast<std::vector<RadavaValues>*>(rows)) ? 0 : 1;
}

// Works like the radava reader but has no free call: this record is filled in place and the tests
// release nothing after reading it.
bool installerRowsReadBack(const std::vector<asnInst_InstallerProductInfo>& rows) {
  KVCacheSessionRef session = openSession();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    asnInst_InstallerProductInfo out;
    // A field the get left out would keep the 0x77 fill and fail the comparison, where a zeroed
    // record could hide it.
    std::memset(&out, 0x77, sizeof out);
    EXPECT_EQ(0u, KVCacheGetASNRadavaData(session, rowSubdomain(i).c_str(), &out));
    asnInst_InstallerProductInfo expected = rows[i];
    expected.RecordSize = 92;  // whatever it held when written
    recordtest::expectInstallerEquals(expected, out);
  }
  EXPECT_EQ(0u, KVCacheCloseSession(session, false));
  return !::testing::Test::HasFailure();
}

// Passes the outcome to the parent as an exit status, as radavaRowsInChild does.
int installerRowsInChild(void* rows) {
  return installerRowsReadBack(*static_cast<std::vector<asnInst_InstallerProductInfo>*>(rows)) ? 0
                                                                                               : 1;
}

class RecordSessionTest : public kvctest::TestStoreRoot {};

TEST_F(RecordSessionTest, RadavaFieldsSurviveCommitNewSessionAndAnotherProcess) {
  std::vector<RadavaValues> rows = recordtest::radavaExtremes();
  KVCacheSessionRef session = openSession();
  for (size_t i = 0; i < rows.size(); ++i) {
    KVCRadavaData data = rows[i].record();
    ASSERT_EQ(0u, KVCacheSetRadavaData(session, rowSubdomain(i).c_str(), &data));
    KVCRadavaData out = zeroRecord();
    // Reads in the session that wrote, before its commit, so a set must be visible there at once.
    ASSERT_EQ(0u, KVCacheGetRadavaData(session, rowSubdomain(i).c_str(), &out));
    expectRadavaEquals(rows[i], out);
    KVCacheFreeRadavaData(session, &out);
  }
  ASSERT_EQ(0u, KVCacheCloseSession(session, true));

  // First a new session in this process, then one in a child. If just the second fails, the stored
  // data was readable here but not from another process.
  EXPECT_TRUE(radavaRowsReadBack(rows));
  EXPECT_EQ(0, kvctest::runInChild(radavaRowsInChild, &rows));
}

TEST_F(RecordSessionTest, InstallerInfoFieldsSurviveCommitNewSessionAndAnotherProcess) {
  std::vector<asnInst_InstallerProductInfo> rows = recordtest::installerExtremes();
  KVCacheSessionRef session = openSession();
  for (size_t i = 0; i < rows.size(); ++i) {
    // The call gets a copy, so rows[i] stays as the reference for the byte comparison and for the
    // reads further down.
    asnInst_InstallerProductInfo info = rows[i];
    ASSERT_EQ(0u, KVCacheSetASNRadavaData(session, rowSubdomain(i).c_str(), &info));
    EXPECT_EQ(0, std::memcmp(&rows[i], &info, sizeof info)) << "the record is only read";
  }
  // Commits on its own and then closes without committing, unlike the radava test, so a close with
  // false must not undo an earlier commit.
  ASSERT_EQ(0u, KVCacheCommitSession(session));
  ASSERT_EQ(0u, KVCacheCloseSession(session, false));

  EXPECT_TRUE(installerRowsReadBack(rows));
  EXPECT_EQ(0, kvctest::runInChild(installerRowsInChild, &rows));
}

// Expects the features of both subdomains in one list, in the order they were written. The list
// repeats the one in the test below, so the two have to be changed together.
int featuresInChild(void*) {
  KVCacheSessionRef session = openSession();
  KVCFeatures out = {nullptr};
  EXPECT_EQ(0u, KVCacheGetFeatures(session, "", &out));
  EXPECT_EQ(Strings({"only=-2147483648", "x=1", "y=-5", "z=2147483647"}), describeFeatures(out));
  KVCacheFreeFeatures(session, &out);
  KVCacheCloseSession(session, false);
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST_F(RecordSessionTest, FeaturesSurviveCommitNewSessionAndAnotherProcess) {
  KVCacheSessionRef session = openSession();
  FeatureListBuilder list({{"x", 1}, {"y", 2}});
  // The smallest 32-bit integer is written as a subtraction because 2147483648 does not fit an
  // int, and the minus sign would be applied only afterwards.
  ASSERT_EQ(0u, KVCacheSetFeatureStatus(session, "a.app", "only", -2147483647 - 1));
  ASSERT_EQ(0u, KVCacheSetFeatures(session, "b.app", list.features()));
  // "y" is already in the list with 2, so its number changes in place, while "z" below is new and
  // goes to the end. The list becomes x=1, y=-5, z=2147483647.
  ASSERT_EQ(0u, KVCacheSetFeatureStatus(session, "b.app", "y", -5));
  ASSERT_EQ(0u, KVCacheSetFeatureStatus(session, "b.app", "z", 2147483647));
  ASSERT_EQ(0u, KVCacheCloseSession(session, true));
  EXPECT_EQ(Strings({recordtest::storeFileName("__kvc_features__")}),
            recordtest::listFolder(storeFolder()))
      << "features live in the features document only";

  session = openSession();
  KVCFeatures out = {nullptr};
  ASSERT_EQ(0u, KVCacheGetFeatures(session, "b.app", &out));
  EXPECT_EQ(Strings({"x=1", "y=-5", "z=2147483647"}), describeFeatures(out));
  ASSERT_EQ(0u, KVCacheFreeFeatures(session, &out));
  // The free resets the pointer, so the same variable can take the next get without pointing at
  // released memory.
  EXPECT_EQ(nullptr, out.featureList);
  // A null subdomain collects the features of all subdomains: that of "a.app" first, then those of
  // "b.app". The subdomain names are not part of the list.
  ASSERT_EQ(0u, KVCacheGetFeatures(session, nullptr, &out));
  EXPECT_EQ(Strings({"only=-2147483648", "x=1", "y=-5", "z=2147483647"}), describeFeatures(out));
  KVCacheFreeFeatures(session, &out);
  int32_t status = 0;
  ASSERT_EQ(0u, KVCacheGetFeatureStatus(session, "a.app", "only", &status));
  EXPECT_EQ(-2147483647 - 1, status);

  char** subdomains = nullptr;
  ASSERT_EQ(0u, KVCacheGetAllSubDomains(session, &subdomains));
  Strings listed;
  // The list ends with a null pointer and carries no count. The entries are copied into strings
  // here, so listed stays usable after the free below.
  for (char** entry = subdomains; *entry; ++entry) listed.push_back(*entry);
  EXPECT_EQ(Strings({"a.app", "b.app"}), listed) << "subdomains with features are listed";
  KVCacheFreeKVStringList(session, &subdomains);
  KVCacheCloseSession(session, false);

  EXPECT_EQ(0, kvctest::runInChild(featuresInChild, nullptr));
}

TEST_F(RecordSessionTest, ReadsStoreFilesWrittenByHand) {
  // The elements are out of order, some are missing, and "junk" and "Unknown" belong to neither
  // record. The reader has to go by element name and pass over names it does not know.
  recordtest::writeStoredDocument(
      "hand.app",
      storedDocument(
          "<node id=\"hand.app\"><key id=\"__radava__\"><language>it</language><junk>1</junk>"
          "<customerID>4294967295</customerID><platform>win</platform><isTryAndBuy>-1"
          "</isTryAndBuy><serialNumber>S</serialNumber><productVersion>5</productVersion>"
          "<displaySerialNumber>D</displaySerialNumber><isEducationProduct>7"
          "</isEducationProduct></key><key id=\"__asn_prod_info__\"><OemRelease>70000"
          "</OemRelease><Unknown/><ProductLocales><Control>70000</Control><FlagsHigh>134678021"
          "</FlagsHigh><FlagsLow>67305985</FlagsLow></ProductLocales></key></node>"));
  // Each record under "bad.app" has one fault: a version element without text, and flags that are
  // not a number.
  recordtest::writeStoredDocument(
      "bad.app",
      storedDocument("<node id=\"bad.app\"><key id=\"__radava__\"><serialNumber>S</serialNumber>"
                     "<productVersion></productVersion></key><key id=\"__asn_prod_info__\">"
                     "<ProductAttributes><FlagsHigh>high</FlagsHigh></ProductAttributes></key>"
                     "</node>"));
  // Opened after both files were written, so the session reads them from the store.
  KVCacheSessionRef session = openSession();

  KVCRadavaData out = zeroRecord();
  ASSERT_EQ(0u, KVCacheGetRadavaData(session, "hand.app", &out));
  // Fields without an element read as 0, and so does the platform, whose text "win" is not a
  // number. The flags keep their stored numbers, 7 and -1, and are not reduced to 0 or 1.
  expectRadavaEquals({0, "S", "D", 0, "5", 0, "it", {7, 0, 0, -1, 0}, 4294967295u}, out);
  KVCacheFreeRadavaData(session, &out);

  asnInst_InstallerProductInfo info;
  std::memset(&info, 0x77, sizeof info);
  ASSERT_EQ(0u, KVCacheGetASNRadavaData(session, "hand.app", &info));
  EXPECT_EQ(92u, info.RecordSize);
  // Just the low 16 bits fit: 70000 - 65536 = 4464.
  EXPECT_EQ(4464, info.OemRelease);
  EXPECT_EQ(4464, info.ProductLocales.Control);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // FlagsHigh comes before FlagsLow in the file, yet the bytes still start with the low word,
  // 0x04030201, followed by 0x08070605.
  EXPECT_EQ(0, std::memcmp(bytes, info.ProductLocales.FlagBytes, 8));
  EXPECT_EQ(0u, info.ProductRevision);

  std::memset(&out, 0x5A, sizeof out);
  EXPECT_EQ(2u, KVCacheGetRadavaData(session, "bad.app", &out));
  // The serial number was readable, but a failed read hands out no text, so there is nothing to
  // free here.
  expectRadavaAllZero(out);
  EXPECT_EQ(0x405u, KVCacheGetASNRadavaData(session, "bad.app", &info));
  // info still held 92 from "hand.app", so the 0 shows that the failing call reset the size.
  EXPECT_EQ(0u, info.RecordSize);
  KVCacheCloseSession(session, false);
}

TEST_F(RecordSessionTest, ReadsAFeaturesFileWrittenByHand) {
  recordtest::writeStoredDocument(
      "__kvc_features__",
      storedDocument("<node id=\"app\"><key id=\"__features__\"><feature id=\"ok\">4</feature>"
                     "<feature id=\"word\">yes</feature><feature id=\"none\"/></key></node>"));
  KVCacheSessionRef session = openSession();
  // A pointer that is not null, so that the check below notices both a replaced list and one reset
  // to null.
  KVCFeatureRecord* untouched[] = {nullptr};
  KVCFeatures out = {untouched};
  // One unreadable feature makes the whole list fail; the readable ones are not handed out as a
  // partial list.
  EXPECT_EQ(7u, KVCacheGetFeatures(session, "app", &out));
  EXPECT_EQ(untouched, out.featureList);
  // Starts at 9 so that the 0 read for "word" is known to come from the call. Text that is not a
  // number counts as 0 here and is no error.
  int32_t status = 9;
  EXPECT_EQ(0u, KVCacheGetFeatureStatus(session, "app", "word", &status));
  EXPECT_EQ(0, status);
  // The fault of its neighbour does not matter when a feature is read alone, although it made the
  // list fail.
  EXPECT_EQ(0u, KVCacheGetFeatureStatus(session, "app", "ok", &status));
  EXPECT_EQ(4, status);
  // An element without any text is an error, in contrast to the text "yes" above.
  EXPECT_EQ(0x405u, KVCacheGetFeatureStatus(session, "app", "none", &status));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Got null value for the feature data."));
  KVCacheCloseSession(session, false);
}

TEST_F(RecordSessionTest, APlainValueUnderTheRecordKeyReadsAsAnEmptyRecord) {
  KVCacheSessionRef session = openSession();
  ASSERT_EQ(0u, KVCacheSetValue(session, "app", "__radava__", "plain text"));
  KVCRadavaData out;
  // Filled with a pattern so that the zeros expected below must have been written by the get.
  std::memset(&out, 0x5A, sizeof out);
  ASSERT_EQ(0u, KVCacheGetRadavaData(session, "app", &out));
  expectRadavaAllZero(out);

  RadavaValues values = {1, "s", "d", 2, "v", 3, "l", {7, -1, 7, -1, 7}, 4294967295u};
  KVCRadavaData data = values.record();
  // Writes the record over the plain value in the same session, so the commit stores the outcome
  // of both steps.
  ASSERT_EQ(0u, KVCacheSetRadavaData(session, "app", &data));
  ASSERT_EQ(0u, KVCacheCloseSession(session, true));

  session = openSession();
  out = zeroRecord();
  ASSERT_EQ(0u, KVCacheGetRadavaData(session, "app", &out));
  expectRadavaEquals(values, out);
  KVCacheFreeRadavaData(session, &out);
  const char* value = nullptr;
  // The lookup still succeeds because the key itself remains; it now holds the record's elements
  // in place of text.
  ASSERT_EQ(0u, KVCacheGetValue(session, "app", "__radava__", &value));
  EXPECT_STREQ("", value) << "the plain text is gone";
  KVCacheCloseSession(session, false);
}

TEST_F(RecordSessionTest, EveryTextHandedOutIsReleasedByItsFreeFunction) {
  KVCacheSessionRef session = openSession();
  RadavaValues values = {1, "serial", "display", 2, "version", 3, "lang", {0, 0, 0, 0, 0}, 5};
  KVCRadavaData data = values.record();
  ASSERT_EQ(0u, KVCacheSetRadavaData(session, "app", &data));

  KVCRadavaData first = zeroRecord();
  KVCRadavaData second = zeroRecord();
  ASSERT_EQ(0u, KVCacheGetRadavaData(session, "app", &first));
  ASSERT_EQ(0u, KVCacheGetRadavaData(session, "app", &second));
  // Holds the addresses from the first get and one text passed to the set. The comparison below is
  // between char pointers, so it checks addresses and not contents.
  char* texts[] = {first.serialNumber, first.displaySerialNumber, first.productVersion,
                   first.language, data.serialNumber};
  for (char* other :
       {second.serialNumber, second.displaySerialNumber, second.productVersion, second.language})
    for (char* text : texts) EXPECT_NE(text, other) << "each get hands out its own copies";
  // Releases just the first set of copies; the second stays valid until its own free below.
  ASSERT_EQ(0u, KVCacheFreeRadavaData(session, &first));
  // Reads the fields of first again, because texts still holds the old addresses, which are now
  // released.
  for (char* text :
       {first.serialNumber, first.displaySerialNumber, first.productVersion, first.language})
    EXPECT_EQ(nullptr, text);
  EXPECT_EQ(3, first.platform) << "numbers stay";
  // Works because the first free left null pointers behind.
  ASSERT_EQ(0u, KVCacheFreeRadavaData(session, &first)) << "freeing twice is harmless";
  ASSERT_EQ(0u, KVCacheFreeRadavaData(session, &second));

  FeatureListBuilder list({{"a", 1}, {"b", 2}});
  ASSERT_EQ(0u, KVCacheSetFeatures(session, "app", list.features()));
  KVCFeatures features = {nullptr};
  ASSERT_EQ(0u, KVCacheGetFeatures(session, "app", &features));
  // The ID handed out must not be the caller's own text, or freeing the result would release
  // memory the builder still uses.
  EXPECT_NE(list.features()->featureList[0]->featureID, features.featureList[0]->featureID);
  ASSERT_EQ(0u, KVCacheFreeFeatures(session, &features));
  EXPECT_EQ(nullptr, features.featureList);
  ASSERT_EQ(0u, KVCacheFreeFeatures(session, &features)) << "an empty KVCFeatures frees to 0";

  // A null record pointer is refused with 5, whereas a record that merely holds null pointers is
  // accepted.
  EXPECT_EQ(5u, KVCacheFreeRadavaData(session, nullptr));
  EXPECT_EQ(5u, KVCacheFreeFeatures(session, nullptr));
  KVCacheCloseSession(session, false);
  // Leaks of anything handed out here fail the sanitizer build.
}

TEST_F(RecordSessionTest, DeletingRecords) {
  KVCacheSessionRef session = openSession();
  RadavaValues values = {1, "s", "d", 2, "v", 3, "l", {0, 0, 0, 0, 0}, 5};
  KVCRadavaData data = values.record();
  asnInst_InstallerProductInfo info = recordtest::installerExtremes()[2];
  FeatureListBuilder list({{"f", 1}});
  // Two records and a plain key share the document of "app", while the features go to the features
  // document. The deletions below rely on that split.
  ASSERT_EQ(0u, KVCacheSetRadavaData(session, "app", &data));
  ASSERT_EQ(0u, KVCacheSetASNRadavaData(session, "app", &info));
  ASSERT_EQ(0u, KVCacheSetValue(session, "app", "plain", "v"));
  ASSERT_EQ(0u, KVCacheSetFeatures(session, "app", list.features()));
  ASSERT_EQ(0u, KVCacheCloseSession(session, true));

  session = openSession();
  ASSERT_EQ(0u, KVCacheDeleteRadavaData(session, "app"));
  KVCRadavaData out = zeroRecord();
  kvctest::clearLog();
  // The deletion shows at once in the same session, before anything is committed.
  EXPECT_EQ(0x207u, KVCacheGetRadavaData(session, "app", &out));
  EXPECT_TRUE(
      kvctest::logged(KVC_LOG_WARNING, "Warn:NO 'radava' record found in SubDomain <app>."));
  asnInst_InstallerProductInfo got;
  EXPECT_EQ(0u, KVCacheGetASNRadavaData(session, "app", &got)) << "the other record stays";
  ASSERT_EQ(0u, KVCacheDeleteASNRadavaData(session, "app"));
  EXPECT_EQ(0x207u, KVCacheGetASNRadavaData(session, "app", &got));
  ASSERT_EQ(0u, KVCacheCloseSession(session, true));

  session = openSession();
  // The answer is 0x207 and not 0x301 because the file of "app" still exists: it holds the plain
  // key.
  EXPECT_EQ(0x207u, KVCacheGetRadavaData(session, "app", &out));
  EXPECT_EQ(0x207u, KVCacheGetASNRadavaData(session, "app", &got));
  const char* value = nullptr;
  EXPECT_EQ(0u, KVCacheGetValue(session, "app", "plain", &value));

  // Removes the subdomain's own document. Its features are stored elsewhere and need the separate
  // delete below.
  ASSERT_EQ(0u, KVCacheDeleteSubDomain(session, "app"));
  int32_t status = 0;
  EXPECT_EQ(0u, KVCacheGetFeatureStatus(session, "app", "f", &status))
      << "deleting the subdomain leaves its features";
  EXPECT_EQ(1, status);
  ASSERT_EQ(0u, KVCacheDeleteAllFeaturesFromSubDomain(session, "app"));
  KVCFeatures features = {nullptr};
  EXPECT_EQ(0x207u, KVCacheGetFeatures(session, "app", &features));
  // The second delete finds no features for "app" any more and says so with 0x207 instead of
  // succeeding again.
  EXPECT_EQ(0x207u, KVCacheDeleteAllFeaturesFromSubDomain(session, "app"));
  ASSERT_EQ(0u, KVCacheCloseSession(session, true));

  session = openSession();
  // The features document is still stored, just without "app", hence 0x207. The record lookup
  // below gives 0x301 because its whole document is gone.
  EXPECT_EQ(0x207u, KVCacheGetFeatures(session, "app", &features));
  EXPECT_EQ(0x301u, KVCacheGetRadavaData(session, "app", &out)) << "the subdomain's file is gone";
  KVCacheCloseSession(session, false);
}

// Tells two kinds of finding nothing apart: 0x301 when there is no document at all, and 0x207 when
// the document exists but lacks the entry asked for.
TEST_F(RecordSessionTest, NothingStoredYet) {
  KVCacheSessionRef session = openSession();
  KVCRadavaData out;
  std::memset(&out, 0x5A, sizeof out);
  EXPECT_EQ(0x301u, KVCacheGetRadavaData(session, "app", &out));
  KVCRadavaData pattern;
  std::memset(&pattern, 0x5A, sizeof pattern);
  // The get fails before it reaches the caller's record, so not even the zeroing seen with damaged
  // records takes place.
  EXPECT_EQ(0, std::memcmp(&pattern, &out, sizeof out)) << "out untouched";
  asnInst_InstallerProductInfo info;
  EXPECT_EQ(0x301u, KVCacheGetASNRadavaData(session, "app", &info));
  KVCFeatures features = {nullptr};
  EXPECT_EQ(0x301u, KVCacheGetFeatures(session, "app", &features));
  EXPECT_EQ(0x301u, KVCacheGetFeatures(session, nullptr, &features));
  int32_t status = 0;
  EXPECT_EQ(0x301u, KVCacheGetFeatureStatus(session, "app", "f", &status));
  EXPECT_EQ(0x301u, KVCacheDeleteAllFeaturesFromSubDomain(session, "app"));
  EXPECT_EQ(0x301u, KVCacheDeleteRadavaData(session, "app"));

  // Creates the document of "app" within the session. The same read changes from 0x301 to 0x207
  // although nothing has been committed yet.
  ASSERT_EQ(0u, KVCacheSetValue(session, "app", "k", "v"));
  kvctest::clearLog();
  EXPECT_EQ(0x207u, KVCacheGetRadavaData(session, "app", &out));
  EXPECT_TRUE(
      kvctest::logged(KVC_LOG_WARNING, "Warn:NO 'radava' record found in SubDomain <app>."));
  // Does the same for the features document. As it holds just "other", the lookup of "app" fails
  // at the subdomain, which is what the logged message says.
  ASSERT_EQ(0u, KVCacheSetFeatureStatus(session, "other", "f", 1));
  EXPECT_EQ(0x207u, KVCacheGetFeatures(session, "app", &features));
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "NO SubDomain with id <app> found."));
  KVCacheCloseSession(session, false);
}

}  // namespace
