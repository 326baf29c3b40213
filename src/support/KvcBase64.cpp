// The file-name-safe Base64 variant: standard Base64 with "-" for value 63.
#include "support/KvcBase64.h"

#include <new>
#include <stdexcept>

namespace kvc {
namespace {

// The position of a character is its 6-bit value; alphabetIndex spells out the same order as
// ranges, so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
constexpr char kPad = '=';

// Alphabet index of c, or -1 for every other character (including "/").
int alphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '-') return 63;
  return -1;
}

}  // namespace

uint64_t kvc_specific_base64_encode(const unsigned char* data, uint64_t length, std::string& out) {
  out.clear();
  if (data == nullptr || length == 0) return 0;
  try {
    // Dividing before multiplying rounds up to whole groups: 16 bytes give 18 / 3 * 4 = 24
    // characters.
    out.reserve(static_cast<size_t>((length + 2) / 3 * 4));
    uint64_t n = 0;
    // Comparing the remainder, not n + 3 with length, cannot overflow. Bytes 4D 61 6E split into
    // 19, 22, 5, 46 and come out as "TWFu".
    for (; length - n >= 3; n += 3) {
      unsigned b0 = data[n], b1 = data[n + 1], b2 = data[n + 2];
      out.push_back(kAlphabet[b0 >> 2]);
      out.push_back(kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)]);
      out.push_back(kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)]);
      out.push_back(kAlphabet[b2 & 0x3F]);
    }
    // One or two bytes are left over here: one gives two characters and "==", two give three
    // characters and "=". The unused low bits are zero.
    uint64_t rest = length - n;
    if (rest > 0) {
      unsigned b0 = data[n];
      unsigned b1 = rest == 2 ? data[n + 1] : 0;
      out.push_back(kAlphabet[b0 >> 2]);
      out.push_back(kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)]);
      out.push_back(rest == 2 ? kAlphabet[(b1 & 0x0F) << 2] : kPad);
      out.push_back(kPad);
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    return 0;
  } catch (const std::length_error&) {
    out.clear();
    return 0;
  }
  return out.size();
}

uint64_t kvc_specific_base64_decode(const char* text, uint64_t length, std::string& out) {
  out.clear();
  // Empty text passes this check but also returns 0, so the result does not tell it from a
  // failure.
  if (text == nullptr || length % 4 != 0) return 0;
  try {
    int group[4];
    int filled = 0;
    for (uint64_t n = 0; n < length; ++n) {
      int index = alphabetIndex(text[n]);
      // What was decoded before the stop is kept: "TWFu=abc" yields the three bytes of "TWFu", and
      // "abc" is never looked at.
      if (index < 0) break;  // "=" or a foreign character ends the data
      group[filled++] = index;
      if (filled == 4) {
        out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
        out.push_back(static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
        out.push_back(static_cast<char>(((group[2] & 0x03) << 6) | group[3]));
        filled = 0;
      }
    }
    // A group cut short by k characters yields its first k - 1 bytes; the
    // missing characters count as zero and leftover bits are ignored.
    if (filled >= 2) {
      // For "TQ==" filled is 2, and 19 and 16 give the single byte 4D. A lone leftover character
      // carries only six bits, less than a byte, and is dropped.
      for (int k = filled; k < 4; ++k) group[k] = 0;
      out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
      if (filled == 3) out.push_back(static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
    }
  } catch (const std::bad_alloc&) {
    // Discards the bytes decoded so far, so that a return of 0 comes with an empty out.
    out.clear();
    return 0;
  } catch (const std::length_error&) {
    out.clear();
    return 0;
  }
  return out.size();
}

}  // namespace kvc
