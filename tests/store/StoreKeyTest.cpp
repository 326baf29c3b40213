// Keying the store: the key provider's answers and the machine's own key.
#include <cstdio>
#include <fstream>
#include <regex>

#include "StoreTestSupport.h"
#include "support/Md5.h"

namespace {

using storetest::FixedKeyStore;
using storetest::kSampleText;

// Checks how a store gets its key and what it can do with it. FixedKeyStore answers with a set key
// and status and counts how often it was asked, so the tests can tell a remembered key from a new
// request. The machine test works out the expected key on its own from the machine id and compares
// it with what KVCacheKeyGenerator returns.
struct InitCase {
  const char* name;
  const char* key;
  KVCacheStatus providerStatus;
  KVCacheStatus expected;
  bool keyed;
};

TEST(StoreKeyTest, InitializeMapsTheProvidersAnswer) {
  // A provider failure keeps its low byte and gets 0x500 added: 0x1234 leaves 0x34 and so gives
  // 0x534. The failure 0x150 therefore ends at 0x550, the same code as a successful answer with an
  // empty key.
  const InitCase cases[] = {
      {"32-character key", storetest::kTestKey, 0, 0, true},
      {"one-character key", "k", 0, 0, true},
      {"provider fails with 3", "", 3, 0x503, false},
      {"provider fails with 0x1234", storetest::kTestKey, 0x1234, 0x534, false},
      {"provider fails with 0x150", storetest::kTestKey, 0x150, 0x550, false},
      {"empty key", "", 0, 0x550, false},
  };
  for (const InitCase& c : cases) {
    FixedKeyStore store(c.key, c.providerStatus);
    EXPECT_EQ(c.expected, store.initialize()) << c.name;
    EXPECT_EQ(c.keyed, store.isKeyed()) << c.name;
    EXPECT_EQ(1, store.calls()) << c.name;
    std::string text = kSampleText;
    EXPECT_EQ(c.keyed ? 0u : 2u, store.embedSignature(text)) << c.name;
    EXPECT_EQ(c.keyed, text != kSampleText) << c.name;
  }
}

TEST(StoreKeyTest, KeyedStoreDoesNotAskAgain) {
  FixedKeyStore store;
  ASSERT_EQ(0u, store.initialize());
  EXPECT_EQ(0u, store.initialize());
  EXPECT_EQ(1, store.calls());
}

TEST(StoreKeyTest, FailedInitializeAsksAgainNextTime) {
  FixedKeyStore store("", 0);
  EXPECT_EQ(0x550u, store.initialize());
  EXPECT_EQ(0x550u, store.initialize());
  EXPECT_EQ(2, store.calls());
}

std::string firstLine(const char* path) {
  // A file that cannot be opened gives an empty line, which fails the 32-digit pattern and leads
  // to the second path.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

class MachineKeyTest : public kvctest::TestStoreRoot {};

TEST_F(MachineKeyTest, KeyIsDerivedFromTheMachineIdAndNeverLogged) {
  std::string machineId = firstLine("/etc/machine-id");
  if (!std::regex_match(machineId, std::regex("[0-9a-fA-F]{32}")))
    machineId = firstLine("/var/lib/dbus/machine-id");
  ASSERT_TRUE(std::regex_match(machineId, std::regex("[0-9a-fA-F]{32}")))
      << "this machine has no machine id";

  std::string key;
  KVCacheKeyGenerator generator;
  ASSERT_EQ(0u, generator.getMachineKey(key));
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
  EXPECT_NE(machineId, key);

  std::string material = "Orlyn/KVCache/" + machineId;
  MD5_CTX_N context;
  MD5Init_N(&context);
  MD5Process_N(&context, reinterpret_cast<const unsigned char*>(material.data()),
               static_cast<uint32_t>(material.size()));
  unsigned char digest[16];
  MD5GetDigest_N(&context, digest);
  char hex[33];
  // Each turn writes two digits and a terminator that the next turn overwrites; the last
  // terminator lands at index 32, hence 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(std::string(hex, 32), key);

  // Every caller on the machine gets the same key.
  std::string again;
  ASSERT_EQ(0u, KVCacheKeyGenerator().getMachineKey(again));
  EXPECT_EQ(key, again);

  KVCacheStore store;
  EXPECT_EQ(0u, store.initialize());
  EXPECT_TRUE(store.isKeyed());
  EXPECT_TRUE(kvctest::capturedLog().empty());
}

}  // namespace
