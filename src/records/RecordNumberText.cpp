/*
 * Turns decimal text into 32-bit numbers by reading it 64 bits wide and keeping the low 32 bits. A
 * shared digit test runs first, so null or digitless text never reaches the library calls.
 */
#include "records/RecordNumberText.h"

#include <cctype>
#include <cstdlib>

namespace {

// Skips white space and an optional sign; true when a digit follows.
bool hasDigits(const char* text) {
  if (text == nullptr) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  // At most one sign is skipped, so "+-5" has no digits.
  if (*p == '+' || *p == '-') ++p;
  return std::isdigit(*p) != 0;
}

}  // namespace

int32_t kvcReadIntLikeAtoi(const char* text) {
  if (!hasDigits(text)) return 0;
  long long value = std::strtoll(text, nullptr, 10);
  // The low 32 bits survive: 4294967297 gives 1, 3000000000 gives -1294967296.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

uint32_t kvcReadUnsignedLikeStrtoul(const char* text) {
  if (!hasDigits(text)) return 0;
  unsigned long long value = std::strtoull(text, nullptr, 10);
  return static_cast<uint32_t>(value);
}

bool kvcScanUnsigned(const char* text, uint32_t* out) {
  if (!hasDigits(text)) return false;
  *out = kvcReadUnsignedLikeStrtoul(text);
  return true;
}

bool kvcScanInt(const char* text, int32_t* out) {
  if (!hasDigits(text)) return false;
  *out = kvcReadIntLikeAtoi(text);
  return true;
}
