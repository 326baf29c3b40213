// MD5: the RFC 1321 test suite and the padding boundaries, fed in one call,
// byte by byte and in uneven pieces; the block transform and the byte-order
// step on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/Md5.h"

namespace {

std::string toHex(const unsigned char* bytes, size_t count) {
  std::string hex;
  // Two hex digits and the terminating NUL.
  char pair[3];
  for (size_t n = 0; n < count; ++n) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[n]);
    hex += pair;
  }
  return hex;
}

// Digests message fed in pieces of at most pieceSize bytes (0: one call).
std::string digestInPieces(const std::string& message, size_t pieceSize) {
  MD5_CTX_N context;
  MD5Init_N(&context);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(message.data());
  // For an empty message fed in one call the step is 0, but the loop below never starts, so it
  // cannot spin; the digest is then taken without any MD5Process_N call.
  size_t step = pieceSize == 0 ? message.size() : pieceSize;
  for (size_t done = 0; done < message.size(); done += step) {
    // The last piece is cut to what remains: 65 bytes in pieces of 63 go in as 63 and 2.
    size_t count = message.size() - done < step ? message.size() - done : step;
    MD5Process_N(&context, data + done, static_cast<uint32_t>(count));
  }
  unsigned char digest[16];
  MD5GetDigest_N(&context, digest);
  return toHex(digest, sizeof digest);
}

// "abcdefghijklmnopqrstuvwxyzabcd..." cut to length bytes.
std::string alphabetRun(size_t length) {
  std::string text;
  for (size_t n = 0; n < length; ++n) text += static_cast<char>('a' + n % 26);
  return text;
}

struct DigestCase {
  std::string message;
  const char* digest;
};

// Padding adds at least one 0x80 byte and an eight-byte length: 55 + 1 + 8 = 64 just fills a
// block, while 56 spills into another. Lengths 119 and 120 repeat this edge one block later, at
// 128.
std::vector<DigestCase> digestCases() {
  return {
      // RFC 1321, appendix A.5.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456"
       "7890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the padding boundaries: the length field fits in the
      // last block (55), needs a second block (56, 63), or the message fills
      // whole blocks (64, 128).  Expected digests from md5sum.
      {alphabetRun(55), "0d7ae056b2f015cd7dc67494efd658f1"},
      {alphabetRun(56), "31fcfb5165169eb55898e7e4cf34d19a"},
      {alphabetRun(63), "1b30c0670c15e7da3c2ba7bce77ebe99"},
      {alphabetRun(64), "a2eaf6295c32adc403865fd96a2f182b"},
      {alphabetRun(65), "eba2cce0ca8df47e62414a736b3105a2"},
      {alphabetRun(119), "b05187e08da41fa3ef16bd56afaafd99"},
      {alphabetRun(120), "62af9b597a9f55e16ab2b897387fc052"},
      {alphabetRun(128), "3e8c1ccbd71838ef3df4b72e57fb9bf6"},
  };
}

TEST(Md5, DigestsInOneCall) {
  for (const DigestCase& c : digestCases())
    EXPECT_EQ(digestInPieces(c.message, 0), c.digest) << "length " << c.message.size();
}

TEST(Md5, DigestsByteByByte) {
  for (const DigestCase& c : digestCases())
    EXPECT_EQ(digestInPieces(c.message, 1), c.digest) << "length " << c.message.size();
}

TEST(Md5, DigestsInUnevenPieces) {
  // None of these sizes divides the 64-byte block, so in the longer messages pieces straddle block
  // ends. A piece of 63 leaves the buffer one byte short of a block, and 65 brings a full block
  // plus one byte in a single call.
  for (size_t piece : {3u, 7u, 63u, 65u}) {
    for (const DigestCase& c : digestCases())
      EXPECT_EQ(digestInPieces(c.message, piece), c.digest)
          << "length " << c.message.size() << " piece " << piece;
  }
}

TEST(Md5, EmptyMessageWithAndWithoutAProcessCall) {
  unsigned char digest[16];
  MD5_CTX_N context;
  MD5Init_N(&context);
  MD5GetDigest_N(&context, digest);
  EXPECT_EQ(toHex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");

  // The pointer is valid but the count is 0; if the byte were taken in anyway, the digest would no
  // longer be that of the empty message.
  const unsigned char byte = 'x';
  MD5Init_N(&context);
  MD5Process_N(&context, &byte, 0);
  MD5GetDigest_N(&context, digest);
  EXPECT_EQ(toHex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, MillionTimesA) {
  std::string message(1000000, 'a');
  EXPECT_EQ(digestInPieces(message, 0), "7707d6ae4e027c70eea2a935c2296f21");
  // 997 is 15 blocks and 37 bytes, so the fill of the buffer shifts from call to call; 1003 full
  // pieces and a last one of 9 bytes make up the million.
  EXPECT_EQ(digestInPieces(message, 997), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, ReinitialisedContextStartsAfresh) {
  MD5_CTX_N context;
  unsigned char digest[16];
  MD5Init_N(&context);
  MD5Process_N(&context, reinterpret_cast<const unsigned char*>("message digest"), 14);
  MD5GetDigest_N(&context, digest);
  // The second MD5Init_N must drop the state, the length count and the 14 buffered bytes of the
  // first message, or the digest of "abc" would come out wrong.
  MD5Init_N(&context);
  MD5Process_N(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
  MD5GetDigest_N(&context, digest);
  EXPECT_EQ(toHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, DoubleTransposeGivesLeastSignificantByteFirstWords) {
  unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
  // The second argument counts 32-bit words, not bytes: 2 for these 8 bytes.
  DoubleTranspose_N(bytes, 2);
  uint32_t words[2];
  // Copying reads the words in the host's own order, so the expected values hold on either kind of
  // machine: a little-endian one needs the bytes unchanged, a big-endian one needs each word
  // reversed.
  std::memcpy(words, bytes, sizeof words);
  EXPECT_EQ(words[0], 0x04030201u);
  EXPECT_EQ(words[1], 0xD0C0B0A0u);
}

TEST(Md5, TransformOfThePaddedEmptyMessage) {
  // The single padded block of the empty message: 0x80, zeros, bit count 0.
  uint32_t block[16] = {0x80u};
  // These are the four starting words that RFC 1321 defines. The transform works on words already
  // in host order, so the block needs no byte-order step first.
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  MD5Transform_N(state, block);
  // The state holds the digest with the least significant byte first: 0xd98c1dd4 reads as d4 1d 8c
  // d9, the start of the empty message's digest in the table above.
  EXPECT_EQ(state[0], 0xd98c1dd4u);
  EXPECT_EQ(state[1], 0x04b2008fu);
  EXPECT_EQ(state[2], 0x980980e9u);
  EXPECT_EQ(state[3], 0x7e42f8ecu);
}

}  // namespace
