/*
 * Builds the fixtures, comparisons, store access and child processes that the record tests run on.
 * Fixture values own their texts and hand out plain C records that point into them, so a fixture
 * has to outlive each record taken from it. The comparisons report through gtest expectations and
 * go on after a mismatch, so one run shows every differing field. For tests with several
 * processes, a gate is built first, children are forked so that they inherit its pipes, and the
 * parent then waits for arrivals, releases the children and collects their exit statuses.
 */
#include "RecordTestSupport.h"

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "document/KVCacheDocument.h"
#include "document/KVCacheStoredForm.h"
#include "store/KVCacheStore.h"
#include "testutil/TestStore.h"

namespace recordtest {

std::string printElement(const TiXmlNode* node) { return kvcPrintStored(*node); }

std::unique_ptr<TiXmlDocument> parseXml(const std::string& text) {
  // The setting is static in TinyXML, so it has to be made before Parse and stays in force for
  // later parses in this process. With condensing on, runs of spaces inside a text would shrink to
  // one.
  TiXmlBase::SetCondenseWhiteSpace(false);
  auto xml = std::make_unique<TiXmlDocument>();
  xml->Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  // Non-fatal checks: the document is returned even after a parse error, so a caller may still
  // meet a null root element.
  EXPECT_FALSE(xml->Error()) << xml->ErrorDesc() << " in " << text;
  EXPECT_NE(xml->RootElement(), nullptr) << text;
  return xml;
}

std::string storedDocument(const std::string& nodesXml) {
  // nodesXml goes in as it is, without escaping, so the caller supplies well-formed elements.
  return "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key>"
         "<key id=\"IsValid\">1</key><key id=\"TimeStamp\">1700000000</key></node>" +
         nodesXml + "</KVCInfo>";
}

KVCRadavaData RadavaValues::record() const {
  KVCRadavaData data;
  data.productID = productID;
  // The record's text fields are not const, hence the casts. The pointers are borrowed: they
  // dangle once this value is destroyed or the string is changed.
  data.serialNumber = const_cast<char*>(serialNumber.c_str());
  data.displaySerialNumber = const_cast<char*>(displaySerialNumber.c_str());
  data.scenarioKey = scenarioKey;
  data.productVersion = const_cast<char*>(productVersion.c_str());
  data.platform = platform;
  data.language = const_cast<char*>(language.c_str());
  // The flags map by position, and expectRadavaEquals reads them in the same order; a change to
  // one has to be made in both.
  data.isEducationProduct = flags[0];
  data.isPreReleaseProduct = flags[1];
  data.isPointProduct = flags[2];
  data.isTryAndBuy = flags[3];
  data.isVolumeLicensed = flags[4];
  data.customerID = customerID;
  return data;
}

std::ostream& operator<<(std::ostream& out, const RadavaValues& v) {
  return out << "{productID " << v.productID << ", serial '" << v.serialNumber << "', display '"
             << v.displaySerialNumber << "', scenario " << v.scenarioKey << ", version '"
             << v.productVersion << "', platform " << v.platform << ", language '" << v.language
             << "', flags " << v.flags[0] << "/" << v.flags[1] << "/" << v.flags[2] << "/"
             << v.flags[3] << "/" << v.flags[4] << ", customer " << v.customerID << "}";
}

namespace {
void expectText(const std::string& expected, const char* actual, const char* field) {
  // Comparing a std::string with a null pointer is undefined, so null stops here. The ASSERT
  // leaves only this helper, and the caller goes on with its next field.
  ASSERT_NE(actual, nullptr) << field;
  EXPECT_EQ(expected, actual) << field;
}
}  // namespace

void expectRadavaEquals(const RadavaValues& e, const KVCRadavaData& a) {
  EXPECT_EQ(e.productID, a.productID) << "productID";
  expectText(e.serialNumber, a.serialNumber, "serialNumber");
  expectText(e.displaySerialNumber, a.displaySerialNumber, "displaySerialNumber");
  EXPECT_EQ(e.scenarioKey, a.scenarioKey) << "scenarioKey";
  expectText(e.productVersion, a.productVersion, "productVersion");
  EXPECT_EQ(e.platform, a.platform) << "platform";
  expectText(e.language, a.language, "language");
  EXPECT_EQ(e.flags[0], a.isEducationProduct) << "isEducationProduct";
  EXPECT_EQ(e.flags[1], a.isPreReleaseProduct) << "isPreReleaseProduct";
  EXPECT_EQ(e.flags[2], a.isPointProduct) << "isPointProduct";
  EXPECT_EQ(e.flags[3], a.isTryAndBuy) << "isTryAndBuy";
  EXPECT_EQ(e.flags[4], a.isVolumeLicensed) << "isVolumeLicensed";
  EXPECT_EQ(e.customerID, a.customerID) << "customerID";
}

void expectRadavaAllZero(const KVCRadavaData& a) {
  KVCRadavaData zero;
  // memcmp also compares padding bytes, so both sides must have been cleared as whole structs;
  // clearing only the fields is not enough.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, std::memcmp(&zero, &a, sizeof zero)) << "record is not all zero";
}

// Flags such as 7 and -1 fail the comparison if a round trip reduces them to 0 or 1. The last row
// has leading, doubled and trailing spaces and XML markup characters in its texts, and a
// customerID of 2147483648, one more than a signed 32-bit integer holds.
std::vector<RadavaValues> radavaExtremes() {
  return {
      {0, "S", "D", 0, "V", 0, "L", {0, 0, 0, 0, 0}, 0},
      {1, "SN-0001", "XXXX-0001", 2, "10.1.2", 3, "en_US", {1, 0, 1, 0, 1}, 42},
      {INT32_MAX, "serial", "display", INT32_MIN, "9", -1, "de", {7, -1, 7, -1, 7}, UINT32_MAX},
      {INT32_MIN,
       "  padded  serial ",
       "a<b>&\"c'",
       INT32_MAX,
       "1 2",
       INT32_MIN,
       "fr_CA",
       {-1, 7, INT32_MAX, INT32_MIN, -1},
       2147483648u},
  };
}

// The array reference makes the compiler reject anything but exactly eight bytes.
asnInst_Bitmap64c bitmap(uint16_t control, const uint8_t (&bytes)[8]) {
  asnInst_Bitmap64c b;
  std::memset(&b, 0, sizeof b);
  b.Control = control;
  std::memcpy(b.FlagBytes, bytes, sizeof b.FlagBytes);
  return b;
}

std::vector<asnInst_InstallerProductInfo> installerExtremes() {
  // No two bytes are equal, so a changed byte order shows up in the comparison.
  const uint8_t ascending[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t high[8] = {0x80, 0, 0, 0, 0, 0, 0, 0x80};
  std::vector<asnInst_InstallerProductInfo> rows(3);
  for (auto& row : rows) std::memset(&row, 0, sizeof row);

  rows[0].RecordSize = 0;  // all zero

  asnInst_InstallerProductInfo& a = rows[1];
  a.RecordSize = 12345;
  a.ProductIdentifier = 0xFFFF;
  a.ProductRevision = UINT32_MAX;
  a.ProductPlatforms = bitmap(0xFFFF, ones);
  a.ProductLocales = bitmap(1, ascending);
  a.DefaultProductLocale = bitmap(0, high);
  a.SeatNumber = UINT32_MAX;
  a.ProductAttributes = bitmap(0x8000, zeros);
  a.DeliveryMethods = bitmap(7, ascending);
  a.Expiration.ExpirationType = 0xFFFF;
  a.Expiration.ExpirationValue = UINT32_MAX;
  a.CustomerAttributes = bitmap(0xFFFF, high);
  a.CustomerIdentifier = 0xFFFF;
  a.OemIdentifier = 0xFFFF;
  a.OemRelease = 0xFFFF;

  // The numbers 1 to 14 are each used once across the identifiers, controls and expiration fields,
  // so two swapped fields cannot compare equal.
  asnInst_InstallerProductInfo& b = rows[2];
  b.RecordSize = 92;
  b.ProductIdentifier = 1;
  b.ProductRevision = 2;
  b.ProductPlatforms = bitmap(3, ascending);
  b.ProductLocales = bitmap(4, zeros);
  b.DefaultProductLocale = bitmap(5, ones);
  b.SeatNumber = 6;
  b.ProductAttributes = bitmap(7, high);
  b.DeliveryMethods = bitmap(8, ones);
  b.Expiration.ExpirationType = 9;
  b.Expiration.ExpirationValue = 10;
  b.CustomerAttributes = bitmap(11, ascending);
  b.CustomerIdentifier = 12;
  b.OemIdentifier = 13;
  b.OemRelease = 14;
  return rows;
}

namespace {
void expectBitmapEquals(const asnInst_Bitmap64c& e, const asnInst_Bitmap64c& a, const char* name) {
  EXPECT_EQ(e.Control, a.Control) << name << ".Control";
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(e.FlagBytes[i], a.FlagBytes[i]) << name << ".FlagBytes[" << i << "]";
}
}  // namespace

void expectInstallerEquals(const asnInst_InstallerProductInfo& e,
                           const asnInst_InstallerProductInfo& a) {
  EXPECT_EQ(e.RecordSize, a.RecordSize) << "RecordSize";
  EXPECT_EQ(e.ProductIdentifier, a.ProductIdentifier) << "ProductIdentifier";
  EXPECT_EQ(e.ProductRevision, a.ProductRevision) << "ProductRevision";
  expectBitmapEquals(e.ProductPlatforms, a.ProductPlatforms, "ProductPlatforms");
  expectBitmapEquals(e.ProductLocales, a.ProductLocales, "ProductLocales");
  expectBitmapEquals(e.DefaultProductLocale, a.DefaultProductLocale, "DefaultProductLocale");
  EXPECT_EQ(e.SeatNumber, a.SeatNumber) << "SeatNumber";
  expectBitmapEquals(e.ProductAttributes, a.ProductAttributes, "ProductAttributes");
  expectBitmapEquals(e.DeliveryMethods, a.DeliveryMethods, "DeliveryMethods");
  EXPECT_EQ(e.Expiration.ExpirationType, a.Expiration.ExpirationType) << "ExpirationType";
  EXPECT_EQ(e.Expiration.ExpirationValue, a.Expiration.ExpirationValue) << "ExpirationValue";
  expectBitmapEquals(e.CustomerAttributes, a.CustomerAttributes, "CustomerAttributes");
  EXPECT_EQ(e.CustomerIdentifier, a.CustomerIdentifier) << "CustomerIdentifier";
  EXPECT_EQ(e.OemIdentifier, a.OemIdentifier) << "OemIdentifier";
  EXPECT_EQ(e.OemRelease, a.OemRelease) << "OemRelease";
}

FeatureListBuilder::FeatureListBuilder(
    std::initializer_list<std::pair<const char*, int32_t>> entries) {
  // The records keep pointers into these strings. Without the reservation a growing vector would
  // move them, and the pointers to short texts stored inside the string objects would dangle.
  m_ids.reserve(entries.size());
  m_records.reserve(entries.size());
  for (const auto& entry : entries) {
    m_ids.push_back(entry.first ? entry.first : "");
    KVCFeatureRecord record;
    // A null id stays null in the record; m_ids gets an empty string for it because a std::string
    // cannot be built from null.
    record.featureID = entry.first ? const_cast<char*>(m_ids.back().c_str()) : nullptr;
    record.status = entry.second;
    m_records.push_back(record);
  }
  // Addresses are taken once all records are in place, and data() only after the terminator is
  // added, since m_pointers may reallocate while it grows. Two entries give three pointers, the
  // last one null.
  for (KVCFeatureRecord& record : m_records) m_pointers.push_back(&record);
  m_pointers.push_back(nullptr);
  m_features.featureList = m_pointers.data();
}

// A null list gives an empty result, and a null id prints as "(null)". The list has no count, so
// the walk relies on its null terminator.
std::vector<std::string> describeFeatures(const KVCFeatures& features) {
  std::vector<std::string> out;
  if (features.featureList == nullptr) return out;
  for (KVCFeatureRecord** entry = features.featureList; *entry != nullptr; ++entry)
    out.push_back(std::string((*entry)->featureID ? (*entry)->featureID : "(null)") + "=" +
                  std::to_string((*entry)->status));
  return out;
}

std::string storeFileName(const std::string& subdomain) {
  KVCacheStore store;
  std::string name;
  EXPECT_EQ(0u, store.getCacheDocFileName(subdomain.c_str(), name));
  return name;
}

void writeStoredDocument(const std::string& subdomain, const std::string& xml) {
  KVCacheStore store;
  // A failed ASSERT returns from this function only; the calling test continues unless it checks
  // for fatal failures.
  ASSERT_EQ(0u, store.initialize());
  int handle = -1;
  KVCacheFileHold hold{handle, subdomain};
  std::string text = xml;
  ASSERT_EQ(0u, store.createCacheDocWithData(storeFileName(subdomain), text, &hold));
}

std::vector<std::string> listFolder(const std::string& folder) {
  return kvctest::storeEntries(folder);
}

StartGate::StartGate() {
  if (::pipe(m_ready) != 0 || ::pipe(m_go) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
}

StartGate::~StartGate() {
  // Children from startChild leave through _exit, which skips destructors, so this runs for the
  // parent's copy while the kernel closes theirs.
  for (int fd : {m_ready[0], m_ready[1], m_go[0], m_go[1]}) ::close(fd);
}

void StartGate::arriveAndWait() {
  char byte = 'r';
  while (::write(m_ready[1], &byte, 1) < 0 && errno == EINTR) {
  }
  // A parent that gave up must not leave the child waiting for ever.
  struct pollfd wait = {m_go[0], POLLIN, 0};
  // The child holds its own copy of the write end, so the pipe never reports end of file if the
  // parent dies; the timeout is what ends the wait. A signal restarts the full 60000 ms.
  int ready;
  while ((ready = ::poll(&wait, 1, 60000)) < 0 && errno == EINTR) {
  }
  // Reading a single byte leaves the other children's bytes in the pipe. waitChild reports this
  // exit as 3.
  if (ready != 1 || ::read(m_go[0], &byte, 1) != 1) ::_exit(3);
}

bool StartGate::waitForArrivals(int count) {
  // Each arrival is one byte with no sender, so arrivals are counted, not identified. The minute
  // applies to each one: three slow children may take nearly three minutes in all.
  for (int i = 0; i < count; ++i) {
    // A child that dies before it arrives must not hang the test.
    struct pollfd wait = {m_ready[0], POLLIN, 0};
    int ready;
    while ((ready = ::poll(&wait, 1, 60000)) < 0 && errno == EINTR) {
    }
    if (ready != 1) return false;
    char byte = 0;
    if (::read(m_ready[0], &byte, 1) != 1) return false;
  }
  return true;
}

bool StartGate::release(int count) {
  // One byte per child, so a count of 3 writes "ggg". Call this after waitForArrivals returns
  // true; a child arriving later finds its byte waiting and starts behind the others.
  std::string go(static_cast<size_t>(count), 'g');
  return ::write(m_go[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
}

pid_t startChild(int (*fn)(void*), void* arg) {
  // fork copies unflushed stdio buffers, and a child that flushes would print the parent's pending
  // output a second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // _exit does not flush stdio, so fn has to flush what it prints. Only the low eight bits of its
  // result reach the parent: -1 arrives as 255.
  if (pid == 0) ::_exit(fn(arg));
  return pid;
}

int waitChild(pid_t pid) {
  // A failed fork gives -1, which waitpid would take to mean any child.
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal gives -1, distinct from exit statuses, which run from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace recordtest
