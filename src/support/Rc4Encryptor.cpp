// CRc4Encryptor: RC4 key schedule and keystream, plus the hexadecimal forms.
#include "support/Rc4Encryptor.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// Also the size of m_key, so capping the length here keeps the copy in SetKey within bounds. The
// schedule takes 256 steps and could not use more key bytes anyway.
constexpr int32_t kMaxKeyLength = 256;

// Hex results.
constexpr int kHexOk = 0;
constexpr int kHexNoKey = -1;
constexpr int kHexNullArgument = -2;
constexpr int kHexBadLength = -3;
constexpr int kHexNoMemory = -4;
constexpr int kHexBadDigit = -5;
constexpr int kHexCipherFailed = -6;

// Accepts either case and gives -1 for any other character, so callers must test the sign before
// combining two halves.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

}  // namespace

CRc4Encryptor::CRc4Encryptor() : m_state(), m_i(0), m_j(0), m_key(), m_keyLength(0) {}

// A rejected key is not reported here: the object stays unkeyed, and DoEncryption then returns
// false.
CRc4Encryptor::CRc4Encryptor(const unsigned char* key, int32_t length) : CRc4Encryptor() {
  SetKey(key, length);
}

bool CRc4Encryptor::SetKey(const unsigned char* key, int32_t length) {
  if (key == nullptr || length < 1) return false;
  m_keyLength = length < kMaxKeyLength ? length : kMaxKeyLength;
  // The key is kept so that ResetStatus can rerun the schedule without the caller's buffer.
  std::memcpy(m_key, key, static_cast<size_t>(m_keyLength));
  ResetStatus();
  return true;
}

void CRc4Encryptor::ResetStatus() {
  m_i = 0;
  m_j = 0;
  if (m_keyLength < 1) return;  // not keyed: there is no schedule to run
  for (int k = 0; k < 256; ++k) m_state[k] = static_cast<unsigned char>(k);
  uint8_t sum = 0;
  for (int k = 0; k < 256; ++k) {
    // The key repeats to cover all 256 steps: with a 5-byte key, step 7 uses m_key[2]. The cast
    // reduces the sum modulo 256, so it is a valid index.
    sum = static_cast<uint8_t>(sum + m_state[k] + m_key[k % m_keyLength]);
    unsigned char swap = m_state[k];
    m_state[k] = m_state[sum];
    m_state[sum] = swap;
  }
}

bool CRc4Encryptor::DoEncryption(const unsigned char* in, unsigned char* out, int32_t length) {
  // An unkeyed object has no permutation; encrypting with it would pass the
  // input through unchanged, so it refuses instead.
  if (in == nullptr || out == nullptr || length <= 0 || m_keyLength < 1) return false;
  uint8_t i = m_i;
  uint8_t j = m_j;
  for (int32_t n = 0; n < length; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + m_state[i]);
    unsigned char swap = m_state[i];
    m_state[i] = m_state[j];
    m_state[j] = swap;
    // The keystream byte is chosen after the swap, and in[n] is read before out[n] is written,
    // which is what lets both be one buffer.
    out[n] =
        static_cast<unsigned char>(in[n] ^ m_state[static_cast<uint8_t>(m_state[i] + m_state[j])]);
  }
  // The permutation was changed in place, so storing both indices completes the position from
  // which the next call continues.
  m_i = i;
  m_j = j;
  return true;
}

// XOR with the same keystream undoes itself, provided both sides start at the same position. To
// decrypt with the object that encrypted, call ResetStatus first.
bool CRc4Encryptor::DoDecryption(const unsigned char* in, unsigned char* out, int32_t length) {
  return DoEncryption(in, out, length);
}

// Each byte is two hex digits, low half first.  The whole input is checked
// before any keystream is used, so a bad digit leaves the keystream where it
// was.
int CRc4Encryptor::EncryptHex(const char* inHex, char* outHex) {
  if (inHex == nullptr || outHex == nullptr) return kHexNullArgument;
  size_t digits = std::strlen(inHex);
  if (digits == 0 || digits % 2 != 0) return kHexBadLength;
  size_t byteCount = digits / 2;
  // Working in a scratch buffer leaves outHex unwritten on failure and lets it be the same buffer
  // as inHex. It must hold digits + 1 characters.
  unsigned char* bytes = new (std::nothrow) unsigned char[byteCount];
  if (bytes == nullptr) return kHexNoMemory;
  for (size_t n = 0; n < byteCount; ++n) {
    int low = hexValue(inHex[2 * n]);
    int high = hexValue(inHex[2 * n + 1]);
    if (low < 0 || high < 0) {
      delete[] bytes;
      return kHexBadDigit;
    }
    // "1F" gives low 1 and high 15, so the byte is 0xF1.
    bytes[n] = static_cast<unsigned char>(low | (high << 4));
  }
  // DoEncryption takes a signed 32-bit length, so larger inputs go in pieces that continue one
  // keystream.
  constexpr size_t kChunk = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  for (size_t done = 0; done < byteCount;) {
    size_t chunk = byteCount - done < kChunk ? byteCount - done : kChunk;
    if (!DoEncryption(bytes + done, bytes + done, static_cast<int32_t>(chunk))) {
      delete[] bytes;
      return kHexCipherFailed;
    }
    done += chunk;
  }
  for (size_t n = 0; n < byteCount; ++n) {
    outHex[2 * n] = kUpperHexDigits[bytes[n] & 0x0F];
    outHex[2 * n + 1] = kUpperHexDigits[bytes[n] >> 4];
  }
  outHex[digits] = '\0';
  delete[] bytes;
  return kHexOk;
}

int CRc4Encryptor::DecryptHex(const char* inHex, char* outHex) { return EncryptHex(inHex, outHex); }

// A new object for each call starts the keystream at its first byte, so Rc4Decrypt with the same
// key reverses this.
bool Rc4Encrypt(const unsigned char* key, int32_t keyLength, const unsigned char* in,
                unsigned char* out, int32_t length) {
  CRc4Encryptor cipher;
  if (!cipher.SetKey(key, keyLength)) return false;
  return cipher.DoEncryption(in, out, length);
}

bool Rc4Decrypt(const unsigned char* key, int32_t keyLength, const unsigned char* in,
                unsigned char* out, int32_t length) {
  return Rc4Encrypt(key, keyLength, in, out, length);
}

int Rc4EncryptHex(const unsigned char* key, int32_t keyLength, const char* inHex, char* outHex) {
  CRc4Encryptor cipher;
  // The key is checked first, so a bad key is reported even when the hex arguments are also bad.
  if (!cipher.SetKey(key, keyLength)) return kHexNoKey;
  return cipher.EncryptHex(inHex, outHex);
}

int Rc4DecryptHex(const unsigned char* key, int32_t keyLength, const char* inHex, char* outHex) {
  return Rc4EncryptHex(key, keyLength, inHex, outHex);
}
