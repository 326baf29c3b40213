// CRc4Encryptor: the RC4 stream cipher (no keystream bytes dropped).
// Carries mutable keystream state: one thread at a time per object.
#ifndef KVCACHE_SUPPORT_RC4ENCRYPTOR_H
#define KVCACHE_SUPPORT_RC4ENCRYPTOR_H

#include <cstdint>

class CRc4Encryptor {
 public:
  CRc4Encryptor();
  CRc4Encryptor(const unsigned char* key, int32_t length);

  // False (nothing changed) for a null key or a length below 1.  Keys longer
  // than 256 bytes are cut to 256.  Resets the keystream.
  bool SetKey(const unsigned char* key, int32_t length);
  // Restarts the keystream at its first byte.
  void ResetStatus();
  // False (state untouched) for null buffers or length <= 0.  in and out may
  // be the same buffer.  Consecutive calls continue the keystream.
  bool DoEncryption(const unsigned char* in, unsigned char* out, int32_t length);
  bool DoDecryption(const unsigned char* in, unsigned char* out, int32_t length);
  // Hex forms (low nibble first per byte); see the .cpp for the results.
  int EncryptHex(const char* inHex, char* outHex);
  int DecryptHex(const char* inHex, char* outHex);

 private:
  unsigned char m_state[256];
  uint8_t m_i;
  uint8_t m_j;
  unsigned char m_key[256];
  int32_t m_keyLength;
};

bool Rc4Encrypt(const unsigned char* key, int32_t keyLength, const unsigned char* in,
                unsigned char* out, int32_t length);
bool Rc4Decrypt(const unsigned char* key, int32_t keyLength, const unsigned char* in,
                unsigned char* out, int32_t length);
int Rc4EncryptHex(const unsigned char* key, int32_t keyLength, const char* inHex, char* outHex);
int Rc4DecryptHex(const unsigned char* key, int32_t keyLength, const char* inHex, char* outHex);

#endif  // KVCACHE_SUPPORT_RC4ENCRYPTOR_H
