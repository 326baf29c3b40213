// Sealing and unsealing of store texts.
//
// The seal of a text T is one node inserted before the last "</KVCInfo>":
//   <node id="__kvcps__"><key id="sig">S</key></node>
// where S is the scrambled file-name-safe Base64 form of MD5(T) encrypted
// with RC4 under the store key (keystream restarted for every seal).  The
// reading side never decrypts: it removes the node, seals the remaining text
// again and compares the two values.  A bad or missing seal is only logged;
// a text is never rejected here.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "support/KvcBase64.h"
#include "support/Md5.h"
#include "support/Rc4Encryptor.h"

namespace {

constexpr const char kSignatureOpening[] = "<node id=\"__kvcps__\"><key id=\"sig\">";
constexpr size_t kSignatureOpeningLength = sizeof kSignatureOpening - 1;  // 35
constexpr const char kSignatureClosing[] = "</key></node>";
constexpr size_t kSignatureClosingLength = sizeof kSignatureClosing - 1;  // 13
constexpr const char kRootClosing[] = "</KVCInfo>";

constexpr size_t kDigestLength = 16;

// The scramble permutation: position k of every group of four receives the
// character at kScramble[k].  A property of the file format: texts sealed
// with one permutation verify only under the same one.
constexpr size_t kScrambleGroup = 4;
constexpr size_t kScramble[kScrambleGroup] = {2, 0, 3, 1};

}  // namespace

KVCacheStatus KVCacheStore::getSignature(const std::string& text, std::string& signature) {
  MD5_CTX_N context;
  MD5Init_N(&context);
  md5Update(context, text.data(), text.size());
  unsigned char digest[kDigestLength];
  MD5GetDigest_N(&context, digest);
  return signatureOf(digest, signature);
}

KVCacheStatus KVCacheStore::signatureOf(const unsigned char digest[16], std::string& signature) {
  try {
    std::string encrypted;
    KVCacheStatus status = EncryptCacheDoc(
        std::string(reinterpret_cast<const char*>(digest), kDigestLength), encrypted);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "Failed to Encrypt checksum.");
      return status;
    }
    kvc::kvc_specific_base64_encode(reinterpret_cast<const unsigned char*>(encrypted.data()),
                                    encrypted.size(), signature);
    return scramble(signature);
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Encrypt checksum.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

KVCacheStatus KVCacheStore::EncryptCacheDoc(const std::string& input, std::string& output) {
  if (!m_keyed || m_cipher == nullptr) return KVC_STATUS_UNUSABLE_CONTENT;
  // The keystream restarted at its first byte: the state right after the
  // key schedule, copied.
  CRc4Encryptor& cipher = m_cipher[1];
  cipher = m_cipher[0];
  if (input.size() > static_cast<size_t>(INT32_MAX)) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got Error while encrypting the data:%s.", "");
    return KVC_STATUS_CIPHER_FAILED;
  }
  std::vector<unsigned char> buffer;
  try {
    buffer.assign(input.size(), 0);
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to allocate memory while decoding.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  if (!cipher.DoEncryption(reinterpret_cast<const unsigned char*>(input.data()), buffer.data(),
                           static_cast<int32_t>(input.size()))) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got Error while encrypting the data:%s.", "");
    return KVC_STATUS_CIPHER_FAILED;
  }
  try {
    output.assign(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  } catch (const std::exception&) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got Exception while trying to encrypt kvc document.");
    return KVC_STATUS_CIPHER_FAILED;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::scramble(std::string& text) {
  for (size_t start = 0; start + kScrambleGroup <= text.size(); start += kScrambleGroup) {
    char group[kScrambleGroup];
    for (size_t k = 0; k < kScrambleGroup; ++k) group[k] = text[start + kScramble[k]];
    for (size_t k = 0; k < kScrambleGroup; ++k) text[start + k] = group[k];
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::embedSignature(std::string& text) {
  unsigned char sealedDigest[kDigestLength];
  return embedSignature(text, sealedDigest);
}

KVCacheStatus KVCacheStore::embedSignature(std::string& text, unsigned char sealedDigest[16]) {
  // One pass over the text gives both digests: the seal's, of the text, and
  // the sealed text's, which shares everything before the inserted node.
  const size_t end = text.rfind(kRootClosing);
  const size_t shared = end == std::string::npos ? text.size() : end;
  MD5_CTX_N context;
  MD5Init_N(&context);
  md5Update(context, text.data(), shared);
  MD5_CTX_N sealed = context;
  md5Update(context, text.data() + shared, text.size() - shared);
  unsigned char digest[kDigestLength];
  MD5GetDigest_N(&context, digest);
  std::string signature;
  KVCacheStatus status = signatureOf(digest, signature);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to generate signature.");
    return status;
  }
  if (end == std::string::npos) {
    kvcLog(KVC_LOG_INFO,
           "Improper construction of the kvcache document, not ending with the tag %s.",
           kRootClosing);
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  try {
    std::string node;
    node.reserve(kSignatureOpeningLength + signature.size() + kSignatureClosingLength);
    node += kSignatureOpening;
    node += signature;
    node += kSignatureClosing;
    text.insert(end, node);
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  md5Update(sealed, text.data() + end, text.size() - end);
  MD5GetDigest_N(&sealed, sealedDigest);
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::validateAndRemoveSignature(const char* bytes, int32_t length,
                                                       std::string& text) {
  std::string unsealed;
  if (bytes != nullptr && length > 0) unsealed.assign(bytes, static_cast<size_t>(length));
  KVCacheStatus status = unsealInPlace(unsealed);
  text.swap(unsealed);
  return status;
}

namespace {

// Where the signature node of a sealed text stands: from its opening to the
// last "</KVCInfo>".  Null when there is none, with the line that says why.
const char* signatureSpot(const std::string& text, size_t& opening, size_t& end) {
  opening = text.rfind(kSignatureOpening);
  if (opening == std::string::npos)
    return "Couldn't found signature tag, could be old version kvc file, don't do any "
           "thing ignore.";
  end = text.rfind(kRootClosing);
  if (end == std::string::npos) return "Improper kvc file, it is not terminated properly.";
  if (end <= opening) return "Improper kvc file, it is not having sig tag properly.";
  return nullptr;
}

}  // namespace

void KVCacheStore::removeSignatureNode(std::string& text) {
  size_t opening = 0;
  size_t end = 0;
  if (signatureSpot(text, opening, end) == nullptr) text.erase(opening, end - opening);
}

KVCacheStatus KVCacheStore::unsealInPlace(std::string& unsealed, bool verified) {
  size_t opening = 0;
  size_t end = 0;
  if (const char* why = signatureSpot(unsealed, opening, end)) {
    kvcLog(KVC_LOG_INFO, "%s", why);
    return KVC_STATUS_OK;
  }

  // The check's only outcome is a log line: with nobody listening, the
  // digest of the whole text is not worth computing.  Only the node's bytes
  // and what follows it move.
  if (verified || !kvcLogging()) {
    unsealed.erase(opening, end - opening);
    return KVC_STATUS_OK;
  }
  // The stored value lies between the opening and the 13 characters before
  // the closing root tag; a node too short to hold them has no value.
  bool haveStored = end >= opening + kSignatureOpeningLength + kSignatureClosingLength;
  std::string stored;
  if (haveStored) {
    size_t from = opening + kSignatureOpeningLength;
    stored = unsealed.substr(from, end - kSignatureClosingLength - from);
  }
  unsealed.erase(opening, end - opening);
  std::string computed;
  if (getSignature(unsealed, computed) != KVC_STATUS_OK)
    kvcLog(KVC_LOG_INFO, "Failed to generate signature.");
  else if (!haveStored || computed != stored)
    kvcLog(KVC_LOG_INFO, "Signature verification failed.");
  return KVC_STATUS_OK;
}

namespace {

constexpr size_t kSignatureValueLength = 24;
constexpr size_t kNodeLength =
    kSignatureOpeningLength + kSignatureValueLength + kSignatureClosingLength;

// Where the signature node of the sealed form stands in sealedText (exactly
// what sealing inserted: the node right before the last closing root tag),
// or npos.
size_t signatureNodeOf(const std::string& sealedText) {
  size_t end = sealedText.rfind(kRootClosing);
  if (end == std::string::npos || end < kNodeLength) return std::string::npos;
  size_t node = end - kNodeLength;
  if (sealedText.compare(node, kSignatureOpeningLength, kSignatureOpening) != 0 ||
      sealedText.compare(end - kSignatureClosingLength, kSignatureClosingLength,
                         kSignatureClosing) != 0)
    return std::string::npos;
  return node;
}

}  // namespace

bool KVCacheStore::verifiesSealed(const std::string& sealedText) {
  const size_t node = signatureNodeOf(sealedText);
  if (node == std::string::npos) return false;
  const size_t end = node + kNodeLength;
  MD5_CTX_N context;
  MD5Init_N(&context);
  md5Update(context, sealedText.data(), node);
  md5Update(context, sealedText.data() + end, sealedText.size() - end);
  unsigned char digest[kDigestLength];
  MD5GetDigest_N(&context, digest);
  std::string computed;
  return signatureOf(digest, computed) == KVC_STATUS_OK &&
         sealedText.compare(node + kSignatureOpeningLength, kSignatureValueLength, computed) == 0;
}

bool KVCacheStore::unsealVerified(const std::string& sealedText, std::string& text) {
  const size_t node = signatureNodeOf(sealedText);
  if (node == std::string::npos) return false;
  const size_t end = node + kNodeLength;
  std::string unsealed = sealedText.substr(0, node) + sealedText.substr(end);
  std::string computed;
  if (getSignature(unsealed, computed) != KVC_STATUS_OK ||
      sealedText.compare(node + kSignatureOpeningLength, kSignatureValueLength, computed) != 0)
    return false;
  text.swap(unsealed);
  return true;
}
