// The stored format, pinned by bytes checked in beside this test: a fixed
// document text sealed under a fixed store key must give exactly the bytes of
// tests/store/golden/, under exactly the file name given there, and those
// bytes must unseal to the text again.  Every piece of the seal (digest,
// cipher, the file-name-safe Base64 alphabet, the scramble) and of the file
// naming shows in these bytes, so a change to any of them, even one made
// alike in the library and in the other tests, fails here: files already on
// disk would no longer verify or be found.
#include <gtest/gtest.h>

#include <string>

#include "StoreTestSupport.h"

namespace {

using storetest::FixedKeyStore;

const char kGoldenKey[] = "5f0c2a9e81d34b7aa6e9c0127d4b38f1";
const char kGoldenSubdomain[] = "golden.app";
const char kGoldenFileName[] = "Z29sZGVuLmFwcA==.kvc";
// A document as a commit prints it: the meta node, a plain value with
// markup, a blank value and a typed record.
const char kGoldenText[] =
    "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key id=\"IsValid\">1</key>"
    "<key id=\"TimeStamp\">1700000000</key></node><node id=\"golden.app\">"
    "<key id=\"greeting\">a &lt;b&gt; &amp; &quot;c&quot;</key><key id=\"blank\"><![CDATA[ \t]]>"
    "</key><key id=\"__radava__\"><productID>42</productID></key></node></KVCInfo>";

std::string goldenPath(const std::string& name) {
#ifdef KVCACHE_GOLDEN_DIR
  return std::string(KVCACHE_GOLDEN_DIR) + "/" + name;
#else
  ADD_FAILURE() << "the test is built without the golden files' folder";
  return name;
#endif
}

TEST(GoldenFileTest, TheFixedTextSealsToTheCheckedInBytes) {
  FixedKeyStore store(kGoldenKey);
  ASSERT_EQ(KVC_STATUS_OK, store.initialize());
  std::string fileName;
  ASSERT_EQ(KVC_STATUS_OK, store.getCacheDocFileName(kGoldenSubdomain, fileName));
  EXPECT_EQ(kGoldenFileName, fileName);

  const std::string golden = kvctest::readFile(goldenPath(kGoldenFileName));
  ASSERT_FALSE(golden.empty()) << goldenPath(kGoldenFileName);
  std::string sealed = kGoldenText;
  ASSERT_EQ(KVC_STATUS_OK, store.embedSignature(sealed));
  EXPECT_EQ(golden, sealed);
}

TEST(GoldenFileTest, TheCheckedInBytesUnsealToTheFixedTextUnderTheFixedKeyOnly) {
  const std::string golden = kvctest::readFile(goldenPath(kGoldenFileName));
  ASSERT_FALSE(golden.empty());
  FixedKeyStore store(kGoldenKey);
  ASSERT_EQ(KVC_STATUS_OK, store.initialize());
  std::string text;
  ASSERT_TRUE(store.unsealVerified(golden, text));
  EXPECT_EQ(kGoldenText, text);

  FixedKeyStore other(storetest::kOtherKey);
  ASSERT_EQ(KVC_STATUS_OK, other.initialize());
  std::string unused;
  EXPECT_FALSE(other.unsealVerified(golden, unused));
}

// File names carry every character of the file-name-safe alphabet: this
// subdomain's 48 bytes are written as the whole alphabet, from its second
// character round to its first.
TEST(GoldenFileTest, FileNamesUseEveryCharacterOfTheAlphabetInItsPlace) {
  const char subdomain[] =
      "\x04\x20\xC4\x14\x61\xC8\x24\xA2\xCC\x34\xE3\xD0\x45\x24\xD4\x55\x65\xD8\x65\xA6\xDC\x75\xE7"
      "\xE0\x86\x28\xE4\x96\x69\xE8\xA6\xAA\xEC\xB6\xEB\xF0\xC7\x2C\xF4\xD7\x6D\xF8\xE7\xAE\xFC\xF7"
      "\xEF\xC0";
  KVCacheStore store;
  std::string fileName;
  ASSERT_EQ(KVC_STATUS_OK, store.getCacheDocFileName(subdomain, fileName));
  EXPECT_EQ("BCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-A.kvc", fileName);
  std::string back;
  ASSERT_EQ(KVC_STATUS_OK, store.getSubdomainIDFromFileName(fileName, back));
  EXPECT_EQ(subdomain, back);
}

}  // namespace
