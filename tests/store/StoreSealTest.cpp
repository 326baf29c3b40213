// Sealing and unsealing of store texts.
#include <algorithm>
#include <regex>

#include "StoreTestSupport.h"
#include "api/KVCacheSessionInterface.h"
#include "support/KvcBase64.h"
#include "support/Md5.h"
#include "support/Rc4Encryptor.h"

namespace {

using kvctest::capturedLog;
using kvctest::logged;
using storetest::FixedKeyStore;
using storetest::kOtherKey;
using storetest::kSampleText;
using storetest::kTestKey;

// Checks the signature node that embedSignature puts into a store text and
// validateAndRemoveSignature takes out again. The value is computed over the text without the
// node, so sealing and then unsealing must return the very same bytes. expectedSignature repeats
// the computation from MD5, RC4, Base64 and scramble, to compare with what getSignature gives.
// Unsealing reports trouble through the log and still returns status 0 with a text, so the tests
// look at both the text and the logged line.
const char kOpening[] = "<node id=\"__kvcps__\"><key id=\"sig\">";
const char kClosing[] = "</key></node>";
const char kOldVersion[] =
    "Couldn't found signature tag, could be old version kvc file, don't do any thing ignore.";
const char kMismatch[] = "Signature verification failed.";

class StoreSealTest : public kvctest::TestStoreRoot {
 protected:
  void SetUp() override {
    TestStoreRoot::SetUp();
    ASSERT_EQ(0u, store.initialize());
  }

  std::string seal(const std::string& text) {
    std::string copy = text;
    EXPECT_EQ(0u, store.embedSignature(copy));
    return copy;
  }

  std::string unseal(KVCacheStore& reader, const std::string& bytes) {
    // Old content shows that the output is replaced. The status is checked here for damaged input
    // as well, and must still be 0.
    std::string text = "previous";
    EXPECT_EQ(0u, reader.validateAndRemoveSignature(bytes.data(),
                                                    static_cast<int32_t>(bytes.size()), text));
    return text;
  }

  FixedKeyStore store;
};

// The signature value computed from the published primitives.
std::string expectedSignature(const std::string& key, const std::string& text) {
  MD5_CTX_N context;
  MD5Init_N(&context);
  MD5Process_N(&context, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<uint32_t>(text.size()));
  unsigned char digest[16];
  MD5GetDigest_N(&context, digest);
  unsigned char encrypted[16];
  EXPECT_TRUE(Rc4Encrypt(reinterpret_cast<const unsigned char*>(key.data()),
                         static_cast<int32_t>(key.size()), digest, encrypted, 16));
  std::string value;
  kvc::kvc_specific_base64_encode(encrypted, 16, value);
  // Scrambling comes after Base64, so it only moves characters and keeps the length at 24.
  KVCacheStore::scramble(value);
  return value;
}

TEST(StoreScrambleTest, PermutesEveryCompleteGroupOfFour) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A group takes its characters in the order 2, 0, 3, 1, counted from zero: abcd becomes c, a, d,
  // b. With ten characters, the two after the second group are left alone.
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"abcd", "cadb"},
      {"abcdefgh", "cadbgehf"},
      {"abcdefghij", "cadbgehfij"},  // the short tail stays
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(0u, KVCacheStore::scramble(text));
    EXPECT_EQ(c.out, text) << c.in;
  }
}

TEST_F(StoreSealTest, SignatureIsTheScrambledEncryptedDigest) {
  std::string signature;
  ASSERT_EQ(0u, store.getSignature(kSampleText, signature));
  EXPECT_EQ(expectedSignature(kTestKey, kSampleText), signature);
  ASSERT_EQ(24u, signature.size());
  // Sixteen bytes are five groups of three and one byte over, so 24 characters with two equals
  // signs. Scrambling turns a last group XY== into =X=Y, so the signs are counted in the last four
  // places and not expected at the very end.
  EXPECT_EQ(2, std::count(signature.begin() + 20, signature.end(), '='));

  // The keystream restarts for every signature.
  std::string again;
  ASSERT_EQ(0u, store.getSignature(kSampleText, again));
  EXPECT_EQ(signature, again);

  std::string changed = kSampleText;
  changed[changed.find("value")] = 'V';
  std::string other;
  ASSERT_EQ(0u, store.getSignature(changed, other));
  EXPECT_NE(signature, other);
}

TEST_F(StoreSealTest, NodeGoesBeforeTheLastRootClosingTag) {
  struct Case {
    std::string text;
    size_t insertAt;
  };
  // Holds three closing tags, one of them inside a comment. The node must go before the last one
  // in the text, whatever the markup around it means.
  std::string twice = "<KVCInfo><node id=\"x\"></node></KVCInfo><!-- </KVCInfo> --></KVCInfo>";
  const Case cases[] = {
      {kSampleText, std::string(kSampleText).rfind("</KVCInfo>")},  // line break kept after
      {twice, twice.rfind("</KVCInfo>")},
      {"<KVCInfo></KVCInfo>", 9},
  };
  for (const Case& c : cases) {
    kvctest::clearLog();
    std::string sealedText = seal(c.text);
    // The node has a fixed length: 35 characters of opening, 24 of signature and 13 of closing
    // make 72.
    ASSERT_EQ(c.text.size() + 72, sealedText.size()) << c.text;
    EXPECT_EQ(c.text.substr(0, c.insertAt), sealedText.substr(0, c.insertAt));
    EXPECT_EQ(c.text.substr(c.insertAt), sealedText.substr(c.insertAt + 72));
    std::string node = sealedText.substr(c.insertAt, 72);
    EXPECT_EQ(std::string(kOpening) + expectedSignature(kTestKey, c.text) + kClosing, node);
    EXPECT_TRUE(std::regex_match(node, std::regex("<node id=\"__kvcps__\"><key id=\"sig\">"
                                                  "[A-Za-z0-9+=-]{24}</key></node>")));
    // Round trip, silently.
    EXPECT_EQ(c.text, unseal(store, sealedText));
    EXPECT_TRUE(capturedLog().empty()) << c.text;
    // Sealing is deterministic under one key.
    EXPECT_EQ(sealedText, seal(c.text));
  }
}

TEST_F(StoreSealTest, TextWithoutRootClosingTagIsNotSealed) {
  std::string text = "<KVCInfo><node id=\"a\"></node>";
  EXPECT_EQ(2u, store.embedSignature(text));
  // Without the tag there is no place for the node, and the text must come back unchanged.
  EXPECT_EQ("<KVCInfo><node id=\"a\"></node>", text);
  EXPECT_TRUE(logged(KVC_LOG_INFO,
                     "Improper construction of the kvcache document, not ending with the tag "
                     "</KVCInfo>."));
}

TEST_F(StoreSealTest, UnsealingReportsButNeverRejects) {
  std::string sealedText = seal(kSampleText);
  std::string tampered = sealedText;
  // Putting V for v keeps the length and the node's place, so only the signature can disagree.
  tampered[tampered.find("value")] = 'V';
  std::string expectedTampered = kSampleText;
  expectedTampered[expectedTampered.find("value")] = 'V';

  std::string node = sealedText.substr(sealedText.rfind(kOpening), 72);
  // The node is whole but lies behind the last root closing tag, so it is not taken out and the
  // text comes back with it. The next input has no root closing tag at all and keeps its node too.
  std::string afterRoot = std::string(kSampleText) + node;
  std::string unterminated = "<KVCInfo><node id=\"a\"></node>" + node;
  // Only 35 characters stand between the root tags, fewer than the 72 of a full node. They are
  // still removed, so an empty root remains.
  std::string shortNode = std::string("<KVCInfo>") + kOpening + "</KVCInfo>";

  struct Case {
    const char* name;
    std::string input;
    std::string output;
    const char* message;  // the one level-4 line expected
  };
  const Case cases[] = {
      {"one byte changed", tampered, expectedTampered, kMismatch},
      {"unsigned", kSampleText, kSampleText, kOldVersion},
      {"node after root end", afterRoot, afterRoot,
       "Improper kvc file, it is not having sig tag properly."},
      {"no root end", unterminated, unterminated,
       "Improper kvc file, it is not terminated properly."},
      {"node too short for a value", shortNode, "<KVCInfo></KVCInfo>", kMismatch},
  };
  for (const Case& c : cases) {
    kvctest::clearLog();
    EXPECT_EQ(c.output, unseal(store, c.input)) << c.name;
    // Exactly one line: a misplaced node must not be reported as a mismatch as well.
    ASSERT_EQ(1u, capturedLog().size()) << c.name;
    EXPECT_EQ(KVC_LOG_INFO, capturedLog()[0].level) << c.name;
    EXPECT_EQ(c.message, capturedLog()[0].text) << c.name;
  }
}

TEST_F(StoreSealTest, UnsealingWithoutALoggerGivesTheSameText) {
  // Without a logging callback the signature is not checked (its only
  // outcome is a log line); the text handed back must be the same.
  std::string sealedText = seal(kSampleText);
  std::string tampered = sealedText;
  tampered[tampered.find("value")] = 'V';
  std::string expectedTampered = kSampleText;
  expectedTampered[expectedTampered.find("value")] = 'V';
  // From here on no log lines arrive to compare, so the returned texts alone are checked, and they
  // must match those of the logging case.
  KVCacheSetLoggingMethod(nullptr);
  EXPECT_EQ(kSampleText, unseal(store, sealedText));
  EXPECT_EQ(expectedTampered, unseal(store, tampered));
  EXPECT_EQ(kSampleText, unseal(store, kSampleText));
}

TEST_F(StoreSealTest, SignatureVerifiesOnlyUnderTheSealingKey) {
  std::string sealedText = seal(kSampleText);

  // A different store object with the same key verifies the text, so the signature depends on the
  // key and not on the object that sealed it.
  FixedKeyStore sameKey(kTestKey);
  ASSERT_EQ(0u, sameKey.initialize());
  kvctest::clearLog();
  EXPECT_EQ(kSampleText, unseal(sameKey, sealedText));
  EXPECT_TRUE(capturedLog().empty());

  FixedKeyStore otherKey(kOtherKey);
  ASSERT_EQ(0u, otherKey.initialize());
  kvctest::clearLog();
  // A wrong key changes just the log: the node is removed and the text handed back as before.
  EXPECT_EQ(kSampleText, unseal(otherKey, sealedText));
  EXPECT_TRUE(logged(KVC_LOG_INFO, kMismatch));
}

TEST_F(StoreSealTest, EncryptingNothingFails) {
  std::string output = "untouched";
  // This store has a key, so 0x30D is about the empty input, and the output must stay as it was.
  EXPECT_EQ(0x30Du, store.EncryptCacheDoc("", output));
  EXPECT_TRUE(logged(KVC_LOG_ERROR, "ERROR:Got Error while encrypting the data:."));
  EXPECT_EQ("untouched", output);
}

TEST_F(StoreSealTest, UnkeyedStoreCannotSeal) {
  KVCacheStore unkeyed;
  std::string text = kSampleText;
  EXPECT_EQ(2u, unkeyed.embedSignature(text));
  EXPECT_EQ(kSampleText, text);
  // One call logs both lines: the encryption fails, and with it the signature.
  EXPECT_TRUE(logged(KVC_LOG_INFO, "Failed to Encrypt checksum."));
  EXPECT_TRUE(logged(KVC_LOG_INFO, "Failed to generate signature."));
  std::string output;
  // The input is not empty, so the 2 comes from the missing key and not from the case that gives
  // 0x30D.
  EXPECT_EQ(2u, unkeyed.EncryptCacheDoc("abc", output));
}

}  // namespace
