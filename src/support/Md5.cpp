// MD5 message digest as defined by RFC 1321.  Byte order is handled
// explicitly, so the digest is the same on little- and big-endian machines.
#include "support/Md5.h"

#include <cstring>

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// T[i] = floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u,
    0xfd469501u, 0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u,
    0xa679438eu, 0x49b40821u, 0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du,
    0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u, 0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au, 0xfffa3942u, 0x8771f681u, 0x6d9d6122u,
    0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u, 0x289b7ec6u, 0xeaa127fau,
    0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u, 0xf4292244u,
    0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu,
    0xeb86d391u};

inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Turns the 64 bytes in buffer into sixteen message words and transforms them.
void transformBuffer(uint32_t state[4], const unsigned char buffer[64]) {
  unsigned char bytes[64];
  std::memcpy(bytes, buffer, sizeof bytes);
  DoubleTranspose_N(bytes, 16);
  uint32_t block[16];
  std::memcpy(block, bytes, sizeof block);
  MD5Transform_N(state, block);
}

}  // namespace

extern "C" {

void MD5Init_N(MD5_CTX_N* context) {
  if (context == nullptr) return;
  std::memcpy(context->state, kInitialState, sizeof context->state);
  context->count[0] = 0;
  context->count[1] = 0;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Process_N(MD5_CTX_N* context, const unsigned char* data, uint32_t length) {
  if (context == nullptr || data == nullptr || length == 0) return;
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  uint32_t lowBits = length << 3;
  context->count[0] += lowBits;
  if (context->count[0] < lowBits) ++context->count[1];
  context->count[1] += length >> 29;

  uint32_t room = 64 - index;
  uint32_t done = 0;
  if (length >= room) {
    std::memcpy(context->buffer + index, data, room);
    transformBuffer(context->state, context->buffer);
    for (done = room; length - done >= 64; done += 64) transformBuffer(context->state, data + done);
    index = 0;
  }
  std::memcpy(context->buffer + index, data + done, length - done);
}

void MD5GetDigest_N(MD5_CTX_N* context, unsigned char digest[16]) {
  if (context == nullptr || digest == nullptr) return;
  unsigned char bitCount[8];
  for (int n = 0; n < 4; ++n) {
    bitCount[n] = static_cast<unsigned char>(context->count[0] >> (8 * n));
    bitCount[4 + n] = static_cast<unsigned char>(context->count[1] >> (8 * n));
  }
  static const unsigned char kPadding[64] = {0x80};
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  MD5Process_N(context, kPadding, padLength);
  MD5Process_N(context, bitCount, 8);
  for (int word = 0; word < 4; ++word)
    for (int n = 0; n < 4; ++n)
      digest[4 * word + n] = static_cast<unsigned char>(context->state[word] >> (8 * n));
}

// The four rounds written out, as in RFC 1321: the step functions, message
// word order and shift amounts are constants, so the compiler keeps all of
// it in registers once each round's loop is unrolled.  F and G are written
// in equal forms with shorter dependency chains: F as z ^ (x & (y ^ z)),
// and G's two disjoint halves added one at a time, the one that does not
// need the step before's result first.
#define KVC_MD5_STEP(f, a, b, c, d, x, s, t) \
  (a) += f((b), (c), (d)) + (x) + (t);       \
  (a) = rotateLeft((a), (s)) + (b)
#define KVC_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define KVC_MD5_G_STEP(a, b, c, d, x, s, t) \
  (a) += ((c) & ~(d)) + (x) + (t);          \
  (a) += (b) & (d);                         \
  (a) = rotateLeft((a), (s)) + (b)
#define KVC_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define KVC_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void MD5Transform_N(uint32_t state[4], const uint32_t block[16]) {
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  const uint32_t* x = block;
  const uint32_t* t = kSine;
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    KVC_MD5_STEP(KVC_MD5_F, a, b, c, d, x[i], 7, t[i]);
    KVC_MD5_STEP(KVC_MD5_F, d, a, b, c, x[i + 1], 12, t[i + 1]);
    KVC_MD5_STEP(KVC_MD5_F, c, d, a, b, x[i + 2], 17, t[i + 2]);
    KVC_MD5_STEP(KVC_MD5_F, b, c, d, a, x[i + 3], 22, t[i + 3]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    KVC_MD5_G_STEP(a, b, c, d, x[(5 * i + 1) % 16], 5, t[16 + i]);
    KVC_MD5_G_STEP(d, a, b, c, x[(5 * i + 6) % 16], 9, t[17 + i]);
    KVC_MD5_G_STEP(c, d, a, b, x[(5 * i + 11) % 16], 14, t[18 + i]);
    KVC_MD5_G_STEP(b, c, d, a, x[(5 * i + 16) % 16], 20, t[19 + i]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    KVC_MD5_STEP(KVC_MD5_H, a, b, c, d, x[(3 * i + 5) % 16], 4, t[32 + i]);
    KVC_MD5_STEP(KVC_MD5_H, d, a, b, c, x[(3 * i + 8) % 16], 11, t[33 + i]);
    KVC_MD5_STEP(KVC_MD5_H, c, d, a, b, x[(3 * i + 11) % 16], 16, t[34 + i]);
    KVC_MD5_STEP(KVC_MD5_H, b, c, d, a, x[(3 * i + 14) % 16], 23, t[35 + i]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    KVC_MD5_STEP(KVC_MD5_I, a, b, c, d, x[(7 * i) % 16], 6, t[48 + i]);
    KVC_MD5_STEP(KVC_MD5_I, d, a, b, c, x[(7 * i + 7) % 16], 10, t[49 + i]);
    KVC_MD5_STEP(KVC_MD5_I, c, d, a, b, x[(7 * i + 14) % 16], 15, t[50 + i]);
    KVC_MD5_STEP(KVC_MD5_I, b, c, d, a, x[(7 * i + 21) % 16], 21, t[51 + i]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef KVC_MD5_STEP
#undef KVC_MD5_F
#undef KVC_MD5_G_STEP
#undef KVC_MD5_H
#undef KVC_MD5_I

// Reorders each group of four bytes so that, read as a native 32-bit word,
// it holds the value whose least significant byte came first.  A no-op on
// little-endian machines.
void DoubleTranspose_N(unsigned char* bytes, uint32_t wordCount) {
  if (bytes == nullptr) return;
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  (void)wordCount;
#else
  for (uint32_t w = 0; w < wordCount; ++w) {
    unsigned char* p = bytes + 4 * w;
    uint32_t value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    std::memcpy(p, &value, 4);
  }
#endif
}

}  // extern "C"

void md5Update(MD5_CTX_N& context, const char* bytes, size_t length) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    MD5Process_N(&context, at, piece);
    at += piece;
    length -= piece;
  }
}

void md5Digest(const char* bytes, size_t length, unsigned char digest[16]) {
  MD5_CTX_N context;
  MD5Init_N(&context);
  md5Update(context, bytes, length);
  MD5GetDigest_N(&context, digest);
}

std::string md5Hex(const std::string& message) {
  static const char kHexDigits[] = "0123456789abcdef";
  unsigned char digest[16];
  md5Digest(message.data(), message.size(), digest);
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (unsigned char byte : digest) {
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0F];
  }
  return hex;
}
