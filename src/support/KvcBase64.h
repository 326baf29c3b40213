// The file-name-safe Base64 variant: alphabet A-Z a-z 0-9 + -, "=" padding,
// no line breaks.  Stateless; callable from any thread.
#ifndef KVCACHE_SUPPORT_KVCBASE64_H
#define KVCACHE_SUPPORT_KVCBASE64_H

#include <cstdint>
#include <string>

namespace kvc {

// Clears out and appends the encoding; returns out.size().  0 only for null
// data or length 0 (and, with out left empty, when memory runs out).
uint64_t kvc_specific_base64_encode(const unsigned char* data, uint64_t length, std::string& out);
// Clears out and appends the decoded bytes (lenient: stops at "=" or a
// foreign character); returns out.size().  0 for null text or a length that
// is not a multiple of 4.  Callers treat 0 as failure.
uint64_t kvc_specific_base64_decode(const char* text, uint64_t length, std::string& out);

}  // namespace kvc

#endif  // KVCACHE_SUPPORT_KVCBASE64_H
