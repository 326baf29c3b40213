// Helpers shared by the record tests: printing elements, building stored
// document texts and records, comparing records, listing the store folder,
// and starting processes that run side by side.
#ifndef KVCACHE_TESTS_RECORDS_RECORDTESTSUPPORT_H
#define KVCACHE_TESTS_RECORDS_RECORDTESTSUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>
#include <tinyxml.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KVCacheRecords.h"

namespace recordtest {

// The element as the store prints it (no white space between elements).
std::string printElement(const TiXmlNode* node);

// A parsed copy of text (white space kept); fails the test when it does not
// parse.  The root element is xml->RootElement().
std::unique_ptr<TiXmlDocument> parseXml(const std::string& text);

// A stored document: the meta node followed by nodesXml, inside KVCInfo.
std::string storedDocument(const std::string& nodesXml);

// Radava data with its texts held by the fixture value itself.
struct RadavaValues {
  int32_t productID;
  std::string serialNumber;
  std::string displaySerialNumber;
  int32_t scenarioKey;
  std::string productVersion;
  int32_t platform;
  std::string language;
  int32_t flags[5];  // isEducationProduct .. isVolumeLicensed
  uint32_t customerID;

  // A record whose texts point into this value.
  KVCRadavaData record() const;
};
std::ostream& operator<<(std::ostream& out, const RadavaValues& values);

// Field-by-field comparison with messages naming the field.
void expectRadavaEquals(const RadavaValues& expected, const KVCRadavaData& actual);
// Every field zero or null.
void expectRadavaAllZero(const KVCRadavaData& actual);
// Rows of records that include the extremes of every field.
std::vector<RadavaValues> radavaExtremes();

// Installer product info records with extremes; RecordSize holds garbage.
std::vector<asnInst_InstallerProductInfo> installerExtremes();
// Every field compared, RecordSize included.
void expectInstallerEquals(const asnInst_InstallerProductInfo& expected,
                           const asnInst_InstallerProductInfo& actual);
asnInst_Bitmap64c bitmap(uint16_t control, const uint8_t (&bytes)[8]);

// A feature list built from (id, status) pairs; the ids are owned here.
class FeatureListBuilder {
 public:
  FeatureListBuilder(std::initializer_list<std::pair<const char*, int32_t>> entries);
  FeatureListBuilder(const FeatureListBuilder&) = delete;
  FeatureListBuilder& operator=(const FeatureListBuilder&) = delete;
  const KVCFeatures* features() const { return &m_features; }

 private:
  std::vector<std::string> m_ids;
  std::vector<KVCFeatureRecord> m_records;
  std::vector<KVCFeatureRecord*> m_pointers;
  KVCFeatures m_features;
};
// "id=status" per entry, in order.
std::vector<std::string> describeFeatures(const KVCFeatures& features);

// The store file name of subdomain.
std::string storeFileName(const std::string& subdomain);
// Seals xml (a whole document text) and writes it as subdomain's store file,
// the way a commit would.
void writeStoredDocument(const std::string& subdomain, const std::string& xml);

// Names in the store folder (empty when it does not exist), sorted.
std::vector<std::string> listFolder(const std::string& folder);

// Pipes that let a parent start several children at one moment.
class StartGate {
 public:
  StartGate();
  ~StartGate();
  // In a child: report ready and wait until the parent opens the gate (the
  // child exits with status 3 when that takes over a minute).
  void arriveAndWait();
  // In the parent: wait until count children arrived (false when one
  // fails to arrive within a minute).
  bool waitForArrivals(int count);
  // In the parent: let count waiting children go.
  bool release(int count);

 private:
  int m_ready[2];
  int m_go[2];
};

// Forks a child that runs fn and exits with its result (no gtest teardown).
pid_t startChild(int (*fn)(void*), void* arg);
// The child's exit status, or -1 when it did not exit normally.
int waitChild(pid_t pid);

}  // namespace recordtest

#endif  // KVCACHE_TESTS_RECORDS_RECORDTESTSUPPORT_H
