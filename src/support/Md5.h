// MD5 (RFC 1321).  A context lives on the caller's stack for one message.
#ifndef KVCACHE_SUPPORT_MD5_H
#define KVCACHE_SUPPORT_MD5_H

#include <cstddef>
#include <cstdint>
#include <string>

struct MD5_CTX_N {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  unsigned char buffer[64];
};

extern "C" {
void MD5Init_N(MD5_CTX_N* context);
void MD5Process_N(MD5_CTX_N* context, const unsigned char* data, uint32_t length);
// Pads, finishes and writes the 16-byte digest.  Re-initialise before reuse.
void MD5GetDigest_N(MD5_CTX_N* context, unsigned char digest[16]);
void MD5Transform_N(uint32_t state[4], const uint32_t block[16]);
void DoubleTranspose_N(unsigned char* bytes, uint32_t wordCount);
}

// The same for messages of any length: MD5Process_N takes 32-bit lengths, so
// longer messages go in pieces.
void md5Update(MD5_CTX_N& context, const char* bytes, size_t length);
// The digest of one whole message.
void md5Digest(const char* bytes, size_t length, unsigned char digest[16]);
// That digest as 32 lowercase hex digits.
std::string md5Hex(const std::string& message);

#endif  // KVCACHE_SUPPORT_MD5_H
