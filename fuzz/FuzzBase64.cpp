// Fuzz target: the file-name-safe Base64 decoder on arbitrary text, and
// the round trip of arbitrary bytes.
//
// Checks beyond the sanitizers: encoding any bytes and decoding the result
// gives the bytes back; whatever the decoder accepts re-encodes to a text
// that decodes to the same bytes; a decoded result is never longer than
// three quarters of the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/KvcBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::string decoded;
  uint64_t length = kvc::kvc_specific_base64_decode(text, size, decoded);
  if (length != decoded.size() || decoded.size() > size / 4 * 3) std::abort();
  if (length > 0) {
    std::string again;
    std::string redecoded;
    kvc::kvc_specific_base64_encode(reinterpret_cast<const unsigned char*>(decoded.data()),
                                    decoded.size(), again);
    if (kvc::kvc_specific_base64_decode(again.data(), again.size(), redecoded) != length ||
        redecoded != decoded)
      std::abort();
  }

  std::string encoded;
  std::string back;
  uint64_t encodedLength = kvc::kvc_specific_base64_encode(data, size, encoded);
  if (size > 0) {
    if (encodedLength != (size + 2) / 3 * 4 || encoded.size() != encodedLength) std::abort();
    if (kvc::kvc_specific_base64_decode(encoded.data(), encoded.size(), back) != size ||
        back != std::string(text, size))
      std::abort();
  }
  return 0;
}
