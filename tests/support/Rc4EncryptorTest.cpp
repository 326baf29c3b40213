// RC4: published vectors, keystream continuity and restart, key handling,
// the argument checks and the hexadecimal forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/Rc4Encryptor.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes are taken without a terminating NUL, so the size of the result is the key or data
// length passed to the cipher.
Bytes fromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads digit pairs with the high digit first, so "BBF3" becomes 0xBB, 0xF3; the cipher's own
// hexadecimal calls order the halves the other way. The bound n + 1 < hex.size() leaves out an
// unpaired last digit and never subtracts from a size of zero.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t n = 0; n + 1 < hex.size(); n += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(n, 2), nullptr, 16)));
  return bytes;
}

// Moves the cipher's keystream on by in.size() bytes, so calls on one cipher follow each other.
// The input must not be empty, because DoEncryption refuses a length of 0 and the expectation
// would fail.
Bytes encrypt(CRc4Encryptor& cipher, const Bytes& in) {
  Bytes out(in.size());
  EXPECT_TRUE(cipher.DoEncryption(in.data(), out.data(), static_cast<int32_t>(in.size())));
  return out;
}

// Takes a new cipher for each call, so the result starts at the first keystream byte whatever ran
// before.
Bytes keyed(const Bytes& key, const Bytes& in) {
  CRc4Encryptor cipher;
  EXPECT_TRUE(cipher.SetKey(key.data(), static_cast<int32_t>(key.size())));
  return encrypt(cipher, in);
}

struct TextVector {
  const char* key;
  const char* plaintext;
  const char* ciphertextHex;
};

const TextVector kTextVectors[] = {
    {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
    {"Wiki", "pedia", "1021BF0420"},
    {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
};

TEST(Rc4, ReproducesClassicVectorsAndDecryptsAfterReset) {
  for (const TextVector& v : kTextVectors) {
    CRc4Encryptor cipher;
    Bytes key = fromText(v.key);
    ASSERT_TRUE(cipher.SetKey(key.data(), static_cast<int32_t>(key.size())));
    Bytes cipherText = encrypt(cipher, fromText(v.plaintext));
    EXPECT_EQ(cipherText, fromHex(v.ciphertextHex)) << v.key;
    // Encrypting used up keystream, 9 bytes for "Plaintext", and RC4 decrypts by applying the same
    // keystream bytes again, so the cipher has to go back to the start first.
    cipher.ResetStatus();
    Bytes back(cipherText.size());
    ASSERT_TRUE(cipher.DoDecryption(cipherText.data(), back.data(),
                                    static_cast<int32_t>(cipherText.size())));
    EXPECT_EQ(back, fromText(v.plaintext)) << v.key;
  }
}

struct KeystreamVector {
  const char* keyHex;
  const char* offset0;   // keystream bytes 0..15
  const char* offset16;  // keystream bytes 16..31
};

// Keystream test vectors for RC4 with 40- to 256-bit keys (RFC 6229).
const KeystreamVector kKeystreamVectors[] = {
    {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919"},
    {"01020304050607", "293f02d47f37c9b633f2af5285feb46b", "e620f1390d19bd84e2e0fd752031afc1"},
    {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a8", "8263efdb45c4a18684ef87e6b19e5b09"},
    {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
     "5248c4959014126a6e8a84f11d1a9e1c"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
     "eaa6bd25880bf93d3f5d1e4ca2611d91", "cfa45c9f7e714b54bdfa80027cb14380"},
};

TEST(Rc4, KeystreamMatchesPublishedOffsets) {
  for (const KeystreamVector& v : kKeystreamVectors) {
    // RC4 combines data and keystream by exclusive or, so encrypting 32 zero bytes gives keystream
    // bytes 0 to 31 themselves, which are compared in two halves.
    Bytes stream = keyed(fromHex(v.keyHex), Bytes(32, 0));
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16), fromHex(v.offset0)) << v.keyHex;
    EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), fromHex(v.offset16)) << v.keyHex;
  }
}

TEST(Rc4, SplitCallsContinueTheKeystream) {
  Bytes key = fromText("Key");
  Bytes plain = fromText("Plaintext");
  CRc4Encryptor cipher(key.data(), 3);
  // The cut falls after "Plain": the first call yields BBF316E8D9 and the second must yield
  // 40AF0AD3. A cipher that restarted for each call would get the first part right and the second
  // wrong.
  Bytes first = encrypt(cipher, Bytes(plain.begin(), plain.begin() + 5));
  Bytes second = encrypt(cipher, Bytes(plain.begin() + 5, plain.end()));
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, fromHex("BBF316E8D940AF0AD3"));
}

TEST(Rc4, ResetStatusRestartsTheKeystream) {
  Bytes key = fromHex("0102030405");
  CRc4Encryptor cipher(key.data(), 5);
  Bytes firstRun = encrypt(cipher, Bytes(5, 0));
  cipher.ResetStatus();
  // Four bytes are enough here: without the reset they would be keystream bytes 5 to 8 rather than
  // 0 to 3.
  Bytes secondRun = encrypt(cipher, Bytes(4, 0));
  EXPECT_EQ(secondRun, Bytes(firstRun.begin(), firstRun.begin() + 4));
  EXPECT_EQ(firstRun, Bytes(fromHex("b2396305f0")));
}

TEST(Rc4, EncryptsInPlace) {
  Bytes key = fromText("Secret");
  Bytes buffer = fromText("Attack at dawn");
  CRc4Encryptor cipher(key.data(), static_cast<int32_t>(key.size()));
  // Input and output are one buffer, so each plaintext byte must be read before its place is
  // overwritten.
  ASSERT_TRUE(
      cipher.DoEncryption(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size())));
  EXPECT_EQ(buffer, fromHex("459448701A190F4FA514250A38D4"));
}

TEST(Rc4, RefusedKeysChangeNothing) {
  Bytes key = fromText("Key");
  Bytes other = fromText("Wiki");
  CRc4Encryptor cipher(key.data(), 3);
  EXPECT_FALSE(cipher.SetKey(other.data(), 0));
  EXPECT_FALSE(cipher.SetKey(other.data(), -1));
  EXPECT_FALSE(cipher.SetKey(nullptr, 4));
  // Still keyed with "Key", and the keystream was not restarted or moved.
  EXPECT_EQ(encrypt(cipher, fromText("Plaintext")), fromHex("BBF316E8D940AF0AD3"));
}

TEST(Rc4, RefusedEncryptionsLeaveTheKeystreamAlone) {
  Bytes key = fromText("Key");
  CRc4Encryptor cipher(key.data(), 3);
  Bytes plain = fromText("Plaintext");
  // The filler 0xEE makes a write by a refused call visible in the comparison further down.
  Bytes out(plain.size(), 0xEE);
  EXPECT_FALSE(cipher.DoEncryption(plain.data(), out.data(), 0));
  EXPECT_FALSE(cipher.DoEncryption(plain.data(), out.data(), -3));
  EXPECT_FALSE(cipher.DoEncryption(nullptr, out.data(), 9));
  EXPECT_FALSE(cipher.DoEncryption(plain.data(), nullptr, 9));
  EXPECT_FALSE(cipher.DoDecryption(plain.data(), out.data(), 0));
  EXPECT_EQ(out, Bytes(plain.size(), 0xEE));
  EXPECT_EQ(encrypt(cipher, plain), fromHex("BBF316E8D940AF0AD3"));
}

TEST(Rc4, UnkeyedCipherRefusesToEncrypt) {
  const unsigned char in[4] = {1, 2, 3, 4};
  unsigned char out[4] = {0};
  CRc4Encryptor unkeyed;
  unkeyed.ResetStatus();
  EXPECT_FALSE(unkeyed.DoEncryption(in, out, 4));
  CRc4Encryptor badKey(in, 0);
  EXPECT_FALSE(badKey.DoEncryption(in, out, 4));
  char hexOut[3];
  // The text and the buffer are both acceptable, so -6 stands for the missing key alone. Three
  // characters would hold two digits and the terminator.
  EXPECT_EQ(unkeyed.EncryptHex("00", hexOut), -6);
}

TEST(Rc4, KeysAreCutTo256Bytes) {
  Bytes longKey(300);
  // As 7 is odd, the first 256 bytes are all different: 1, 8, 15 and so on, with 250 at index 255.
  // From index 256 the pattern begins again with 1.
  for (size_t n = 0; n < longKey.size(); ++n) longKey[n] = static_cast<unsigned char>(n * 7 + 1);
  Bytes first256(longKey.begin(), longKey.begin() + 256);
  Bytes first255(longKey.begin(), longKey.begin() + 255);
  Bytes zeros(512, 0);  // long enough for i to pass every state position
  EXPECT_EQ(keyed(longKey, zeros), keyed(first256, zeros));
  // With 255 bytes the last of the 256 key setup steps wraps round to byte 0, value 1, instead of
  // reading 250, so the streams differ. This shows that byte 255 is really used and the cut is not
  // made one too early.
  EXPECT_NE(keyed(first256, zeros), keyed(first255, zeros));
}

TEST(Rc4, KeyIsCopied) {
  Bytes key = fromText("Key");
  CRc4Encryptor cipher(key.data(), 3);
  // Overwrites the caller's bytes with "ZZZ" before the reset. A cipher that kept only the pointer
  // would restart under the wrong key.
  key.assign(key.size(), 'Z');
  cipher.ResetStatus();
  EXPECT_EQ(encrypt(cipher, fromText("Plaintext")), fromHex("BBF316E8D940AF0AD3"));
}

TEST(Rc4, FreeFunctionsStartAtTheFirstKeystreamByte) {
  for (const TextVector& v : kTextVectors) {
    Bytes key = fromText(v.key);
    Bytes plain = fromText(v.plaintext);
    Bytes out(plain.size());
    ASSERT_TRUE(Rc4Encrypt(key.data(), static_cast<int32_t>(key.size()), plain.data(), out.data(),
                           static_cast<int32_t>(plain.size())));
    EXPECT_EQ(out, fromHex(v.ciphertextHex));
    Bytes back(out.size());
    // No reset comes between the two calls, because each free call is given the key and starts a
    // keystream of its own.
    ASSERT_TRUE(Rc4Decrypt(key.data(), static_cast<int32_t>(key.size()), out.data(), back.data(),
                           static_cast<int32_t>(out.size())));
    EXPECT_EQ(back, plain);
  }
  unsigned char out[4];
  const unsigned char in[4] = {1, 2, 3, 4};
  EXPECT_FALSE(Rc4Encrypt(nullptr, 3, in, out, 4));
  EXPECT_FALSE(Rc4Encrypt(in, 0, in, out, 4));
  EXPECT_FALSE(Rc4Encrypt(in, 4, in, out, 0));
}

// Hex texts carry each byte low half first: "Plaintext" is 05C6...,
// and its encryption under "Key" (BB F3 16 ...) is BB3F61....
constexpr const char* kPlainHex = "05C61696E647568747";
constexpr const char* kCipherHex = "BB3F618E9D04FAA03D";

TEST(Rc4Hex, EncryptsLowHalfFirstAndRoundTrips) {
  Bytes key = fromText("Key");
  CRc4Encryptor cipher(key.data(), 3);
  char out[32];
  ASSERT_EQ(cipher.EncryptHex(kPlainHex, out), 0);
  EXPECT_STREQ(out, kCipherHex);
  cipher.ResetStatus();
  ASSERT_EQ(cipher.DecryptHex(kCipherHex, out), 0);
  EXPECT_STREQ(out, kPlainHex);
  // Lower-case digits are accepted; the output is upper case.
  cipher.ResetStatus();
  ASSERT_EQ(cipher.EncryptHex("05c61696e647568747", out), 0);
  EXPECT_STREQ(out, kCipherHex);
}

TEST(Rc4Hex, ContinuesTheKeystreamAcrossCalls) {
  Bytes key = fromText("Key");
  CRc4Encryptor cipher(key.data(), 3);
  char first[16];
  char second[16];
  ASSERT_EQ(cipher.EncryptHex("05C61696E6", first), 0);
  // Five bytes went into the first call and four go into this one. Each output is a terminated
  // text of its own, 10 and 8 digits, so the two can be joined as strings.
  ASSERT_EQ(cipher.EncryptHex("47568747", second), 0);
  EXPECT_EQ(std::string(first) + second, kCipherHex);
}

TEST(Rc4Hex, ErrorCodes) {
  Bytes key = fromText("Key");
  struct Case {
    const char* in;
    bool nullOut;
    int expected;
  };
  // Here -2 is a null pointer on either side, -3 a text that does not divide into digit pairs,
  // such as "ABC", and -5 a character that is no hexadecimal digit. "00 1" has an even length, so
  // it passes the length check and fails at the space.
  const Case cases[] = {
      {nullptr, false, -2}, {"00", true, -2},    {"", false, -3},     {"ABC", false, -3},
      {"0G", false, -5},    {"zz00", false, -5}, {"00 1", false, -5}, {"0-", false, -5},
  };
  for (const Case& c : cases) {
    CRc4Encryptor cipher(key.data(), 3);
    char out[32];
    EXPECT_EQ(cipher.EncryptHex(c.in, c.nullOut ? nullptr : out), c.expected)
        << (c.in ? c.in : "(null)");
    EXPECT_EQ(cipher.DecryptHex(c.in, c.nullOut ? nullptr : out), c.expected)
        << (c.in ? c.in : "(null)");
    // A refused call does not use the keystream.
    ASSERT_EQ(cipher.EncryptHex(kPlainHex, out), 0);
    EXPECT_STREQ(out, kCipherHex) << (c.in ? c.in : "(null)");
  }
}

TEST(Rc4Hex, FreeFunctions) {
  Bytes key = fromText("Key");
  char out[32];
  EXPECT_EQ(Rc4EncryptHex(key.data(), 3, kPlainHex, out), 0);
  EXPECT_STREQ(out, kCipherHex);
  EXPECT_EQ(Rc4DecryptHex(key.data(), 3, kCipherHex, out), 0);
  EXPECT_STREQ(out, kPlainHex);
  // The free functions report an unusable key as -1; errors in the text or the buffer keep the
  // codes of the class, -3 and -2.
  EXPECT_EQ(Rc4EncryptHex(nullptr, 3, kPlainHex, out), -1);
  EXPECT_EQ(Rc4EncryptHex(key.data(), 0, kPlainHex, out), -1);
  EXPECT_EQ(Rc4DecryptHex(key.data(), -2, kPlainHex, out), -1);
  EXPECT_EQ(Rc4EncryptHex(key.data(), 3, "ABC", out), -3);
  EXPECT_EQ(Rc4EncryptHex(key.data(), 3, kPlainHex, nullptr), -2);
}

}  // namespace
