// KVCacheStoredText: the scan of the stored form and the lookups over it.
//
// Every rule below mirrors what TinyXML's parser does on the same bytes when
// the text has no byte-order mark and no declaration (so the encoding stays
// TIXML_ENCODING_UNKNOWN and every byte is one character); whatever the
// parser would read differently, or where its behaviour is unusual, is
// refused instead.
#include "document/KVCacheStoredText.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 masks, chosen at run time, where the compiler can build them (a
// build may set KVC_SCAN_AVX2 to 0 to leave them out).
#if !defined(KVC_SCAN_AVX2)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVC_SCAN_AVX2 1
#else
#define KVC_SCAN_AVX2 0
#endif
#endif
#if KVC_SCAN_AVX2
#include <immintrin.h>
#endif

#include "document/KVCacheIds.h"
#include "support/XmlLexicalRules.h"
#include "support/XmlNesting.h"

namespace {

// Deeper texts are left to TinyXML and to the nesting guard of its parse,
// whose bound (kKvcMaxXmlNesting) lies far above: a text accepted here
// always passes that guard.
constexpr int kMaxDepth = 8;
static_assert(kMaxDepth < kKvcMaxXmlNesting, "accepted texts must pass the nesting guard");
const char kCDataOpen[] = "<![CDATA[";
// Nodes or keys counted before an index pays for itself.
constexpr size_t kIndexAbove = 8;
#if KVC_SCAN_AVX2
bool hasAvx2();
#endif

// The names TinyXML reads (support/XmlLexicalRules.h), restricted to ASCII:
// its reader also takes every byte from 0x7F up, which the printed form
// never holds.  1: may start a name; 2: may continue one.
struct NameTable {
  unsigned char kind[256] = {};
  NameTable() {
    for (int c = 1; c < 0x7F; ++c) {
      if (kvc_xml::startsName(static_cast<char>(c))) kind[c] |= 1;
      if (kvc_xml::continuesName(static_cast<char>(c))) kind[c] |= 2;
    }
  }
};
const NameTable kNames;

const char* nameEnd(const char* p) {
  if ((kNames.kind[static_cast<unsigned char>(*p)] & 1) == 0) return nullptr;
  ++p;
  while ((kNames.kind[static_cast<unsigned char>(*p)] & 2) != 0) ++p;
  return p;
}

// The first byte at or after p that ends a run of plain bytes: '<', '&', a
// byte below 0x20 (which includes the NUL ending the text), and with
// kQuote also '"'.  end is the text's terminating NUL, so the search always
// stops; the 16-byte loads never pass it.
template <bool kQuote>
inline __attribute__((always_inline)) const char* skipRun(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_cmpeq_epi8(v, lt);
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);  // v <= 0x1F
    hit = _mm_or_si128(_mm_or_si128(hit, _mm_cmpeq_epi8(v, amp)), low);
    if (kQuote) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  (void)end;
#endif
  for (;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '<' || c == '&' || (kQuote && c == '"')) return p;
  }
}

// The stop bytes of an attribute value in double quotes.
inline const char* skipPlain(const char* p, const char* end) { return skipRun<true>(p, end); }

// A character reference at p ('&'), as TinyXML's entity reader takes it:
// the five named entities, "&#x" hex digits ";" and "&#" decimal digits ";".
// The numeric forms give the low byte of the number, computed with the
// reader's own types.  Returns the byte after the reference and sets *byte,
// or null for a reference the scanner does not accept: any other text after
// '&' (which TinyXML drops or fails on), no digits, or a NUL byte.
const char* reference(const char* p, char* byte) {
  if (p[1] == '#') {
    const bool hex = p[2] == 'x';
    const char* digits = p + (hex ? 3 : 2);
    const char* q = digits;
    while (kvc_xml::isReferenceDigit(*q, hex)) ++q;
    if (q == digits || *q != ';') return nullptr;
    unsigned long ucs = 0;
    unsigned mult = 1;
    for (const char* d = q - 1; d >= digits; --d) {
      int digit;
      if (*d >= '0' && *d <= '9') {
        digit = *d - '0';
      } else if (*d >= 'a' && *d <= 'f') {
        digit = *d - 'a' + 10;
      } else {
        digit = *d - 'A' + 10;
      }
      ucs += mult * digit;
      mult *= hex ? 16 : 10;
    }
    *byte = static_cast<char>(ucs);
    if (*byte == '\0') return nullptr;
    return q + 1;
  }
  for (const kvc_xml::NamedEntity& entity : kvc_xml::kNamedEntities) {
    if (std::strncmp(entity.text, p, entity.length) == 0) {
      *byte = entity.value;
      return p + entity.length;
    }
  }
  return nullptr;
}

// Decodes [begin, end), whose references were accepted by the scan.
void decode(const char* begin, const char* end, std::string& out) {
  out.clear();
  out.reserve(static_cast<size_t>(end - begin));
  const char* p = begin;
  while (p < end) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    if (amp == nullptr) {
      out.append(p, static_cast<size_t>(end - p));
      break;
    }
    out.append(p, static_cast<size_t>(amp - p));
    char byte = '\0';
    p = reference(amp, &byte);
    out.push_back(byte);
  }
}

// Decodes [begin, end), whose references were accepted by the scan, where it
// stands; returns the decoded length.
size_t decodeInPlace(char* begin, const char* end) {
  char* out = begin;
  const char* p = begin;
  while (p < end) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    const size_t plain = static_cast<size_t>((amp == nullptr ? end : amp) - p);
    std::memmove(out, p, plain);
    out += plain;
    if (amp == nullptr) break;
    char byte = '\0';
    p = reference(amp, &byte);
    *out++ = byte;
  }
  return static_cast<size_t>(out - begin);
}

// A decoded text as the printer writes it: the five markup characters as
// named entities, bytes below 0x20 as "&#x%02X;", everything else as it is.
// For a raw text that asPrinted accepts, printedText(decoded) is that text.
std::string printedText(std::string_view decoded) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size() + decoded.size() / 8);
  for (char c : decoded) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "&#x";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[c & 15];
          out += ';';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// TinyXML drops a text node whose decoded value is only white space.
bool blank(std::string_view value) {
  for (char c : value) {
    if (!kvc_xml::isWhite(c)) return false;
  }
  return true;
}

bool isHexUpper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The first byte in [p, end) that the printer would escape or that begins a
// reference ('&', '>', '"', '\''), or end.  The text is readable up to
// limit (its terminating NUL), which the loads never pass.
const char* skipUnescaped(const char* p, const char* end, const char* limit) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i apos = _mm_set1_epi8('\'');
  while (end - p >= 16 && limit - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, gt)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, apos)));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  (void)limit;
  while (p < end && *p != '&' && *p != '>' && *p != '"' && *p != '\'') ++p;
  return p;
}

bool isTextSpace(int c) { return kvc_xml::isWhite(static_cast<char>(c)); }

// True when TinyXML's printer writes the decoded form of the raw span
// [begin, end) back as exactly these bytes: markup characters as the five
// named entities, bytes below 0x20 as "&#x%02X;", everything else raw, and
// no "&#x" in the decoded text (the printer would pass it through).  quote
// is the attribute's quote, or 0 for a text, which must not be blank (the
// parser drops such a text).  The printer quotes a value with '"' unless it
// holds a '"'.
bool asPrinted(const char* begin, const char* end, char quote, const char* limit) {
  bool solid = false;
  bool doubleQuote = false;
  for (const char* p = begin; p < end;) {
    if (solid) {
      p = skipUnescaped(p, end, limit);
      if (p == end) break;
    }
    const char c = *p;
    if (c == '&') {
      if (std::strncmp(p, "&amp;", 5) == 0) {
        if (p + 6 < end && p[5] == '#' && p[6] == 'x') return false;
        p += 5;
      } else if (std::strncmp(p, "&lt;", 4) == 0 || std::strncmp(p, "&gt;", 4) == 0) {
        p += 4;
      } else if (std::strncmp(p, "&apos;", 6) == 0) {
        p += 6;
      } else if (std::strncmp(p, "&quot;", 6) == 0) {
        doubleQuote = true;
        p += 6;
      } else if (p[1] == '#' && p[2] == 'x' && isHexUpper(p[3]) && isHexUpper(p[4]) &&
                 p[5] == ';' && (p[3] == '0' || p[3] == '1')) {
        const int byte = (p[3] - '0') * 16 + (p[4] <= '9' ? p[4] - '0' : p[4] - 'A' + 10);
        if (!isTextSpace(byte)) solid = true;
        p += 6;
        continue;
      } else {
        return false;
      }
      solid = true;
      continue;
    }
    if (c == '>' || c == '"' || c == '\'') return false;
    if (!isTextSpace(static_cast<unsigned char>(c))) solid = true;
    ++p;
  }
  if (quote == 0) return solid;
  return (quote == '\'') == doubleQuote;
}

bool sameId(std::string_view id, const char* wanted, size_t wantedLength) {
  return id.size() == wantedLength && std::memcmp(id.data(), wanted, wantedLength) == 0;
}

}  // namespace

KVCacheStoredText::KVCacheStoredText(std::string text, size_t lendFrom, Reading reading)
    : m_text(std::move(text)), m_lendFrom(lendFrom), m_reading(reading) {
#if KVC_SCAN_AVX2
  const bool avx2 = hasAvx2();
#else
  const bool avx2 = false;
#endif
#if defined(__SSE2__)
  const bool sse2 = true;
#else
  const bool sse2 = false;
#endif
  if (reading == Reading::Portable || (!sse2 && !avx2)) {
    m_masks = Masks::Bytes;
  } else if (reading == Reading::Vector16 && sse2) {
    m_masks = Masks::Sse2;
  } else {
    m_masks = avx2 ? Masks::Avx2 : sse2 ? Masks::Sse2 : Masks::Bytes;
  }
}

bool KVCacheStoredText::scan() { return scanRecording(); }

bool KVCacheStoredText::scanNodeIds() { return scanRecording(); }

bool KVCacheStoredText::scanRecording() {
  m_nodes.clear();
  m_spots.clear();
  m_keys.clear();
  m_attributeNames.clear();
  m_keyOpenLength = 0;
  m_nodeIndex.reset();
  m_nodeLookups = 0;
  m_printsAsIs = -1;
  m_recordKeys = false;
  // Spots hold 32-bit offsets; the store refuses texts far smaller.
  if (m_text.size() > UINT32_MAX) return false;
  // A printed key takes some 40 bytes and more; a bounded guess saves most
  // regrowth without reserving much for a text of a few large values.
  m_spots.reserve(std::min<size_t>(m_text.size() / 48, size_t{1} << 16));
  // TinyXML reads the text as a C string: it ends at the first NUL.
  const char* begin = m_text.c_str();
  m_end = begin + m_text.size();
  if (*begin != '<') return false;  // white space, a byte-order mark, or nothing
  const char* p = element(begin, 0);
  // Nothing may follow the root element, not even white space.
  return p != nullptr && *p == '\0';
}

// p is at '<' of a start tag.  Returns the byte after the element, or null.
const char* KVCacheStoredText::element(const char* p, int depth) {
  if (depth >= kMaxDepth) return nullptr;
  const char* start = p;
  const char* nameBegin = p + 1;
  p = nameEnd(nameBegin);
  if (p == nullptr) return nullptr;  // comments, CDATA, declarations, unknown tags
  const std::string_view name(nameBegin, static_cast<size_t>(p - nameBegin));

  std::string_view id;
  p = attributes(p, depth, &id);
  if (p == nullptr) return nullptr;

  size_t recordIndex = 0;
  const bool keyRecord = depth == 2 && m_recordKeys;
  if (depth == 1) {
    recordIndex = m_nodes.size();
    m_nodes.emplace_back();
    m_nodes.back().id = id;
    m_nodes.back().name = name;
    m_nodes.back().firstSpot = m_spots.size();
  } else if (keyRecord) {
    recordIndex = m_keys.size();
    m_keys.emplace_back();
    m_keys.back().id = id;
    m_keys.back().name = name;
  } else if (depth == 2) {
    addSpot(id, start);
  }

  size_t closeAt = 0;
  bool emptyForm = false;
  if (p[0] == ' ' && p[1] == '/' && p[2] == '>') {
    closeAt = static_cast<size_t>(p - m_text.c_str());
    emptyForm = true;
    p += 3;  // no children
  } else if (*p == '>') {
    ++p;
    if (depth >= 2 && p[0] == '<' && p[1] == '!' &&
        std::strncmp(p, kCDataOpen, sizeof kCDataOpen - 1) == 0) {
      // A CDATA section, the only child: its bytes as they are, kept even
      // when blank (the library writes blank values this way).
      const char* textBegin = p + sizeof kCDataOpen - 1;
      const char* close = std::strstr(textBegin, "]]>");
      if (close == nullptr) return nullptr;
      p = close + 3;
      if (p[0] != '<' || p[1] != '/') return nullptr;  // more after the section
      if (keyRecord) {
        Key& key = m_keys[recordIndex];
        key.content = Content::Text;
        key.cdata = true;
        key.valueBegin = static_cast<size_t>(textBegin - m_text.c_str());
        key.valueLength = static_cast<size_t>(close - textBegin);
        key.contentBegin =
            static_cast<size_t>(textBegin - (sizeof kCDataOpen - 1) - m_text.c_str());
      }
    } else if (*p == '<' && p[1] != '/') {
      // Child elements, nothing between them; a node's keys mostly in the
      // common form.
      const bool common = depth == 1 && m_reading != Reading::General;
      while (*p == '<' && p[1] != '/') {
        if (common) {
          p = m_masks == Masks::Avx2   ? commonKeys<Masks::Avx2>(p)
              : m_masks == Masks::Sse2 ? commonKeys<Masks::Sse2>(p)
                                       : commonKeys<Masks::Bytes>(p);
          if (*p != '<' || p[1] == '/') break;
        }
        p = element(p, depth + 1);
        if (p == nullptr) return nullptr;
      }
      if (keyRecord) m_keys[recordIndex].content = Content::Elements;
    } else if (*p != '<') {
      // Text, the only child.  The root and the nodes hold elements only.
      if (depth < 2) return nullptr;
      bool hasReference = false;
      const char* textBegin = p;
      p = text(p, &hasReference);
      if (p == nullptr || p[0] != '<' || p[1] != '/') return nullptr;  // mixed content
      if (keyRecord) {
        Key& key = m_keys[recordIndex];
        key.content = Content::Text;
        key.valueBegin = static_cast<size_t>(textBegin - m_text.c_str());
        key.valueLength = static_cast<size_t>(p - textBegin);
        key.contentBegin = key.valueBegin;
      }
    }
    // The end tag, exactly as the printer writes it.
    if (p[0] != '<' || p[1] != '/' || std::strncmp(p + 2, name.data(), name.size()) != 0 ||
        p[2 + name.size()] != '>')
      return nullptr;
    closeAt = static_cast<size_t>(p - m_text.c_str());
    p += 3 + name.size();
  } else {
    return nullptr;
  }

  if (depth == 0) m_rootCloseAt = closeAt;
  if (depth == 1) {
    Node& node = m_nodes[recordIndex];
    node.keyCount = m_spots.size() - node.firstSpot;
    node.closeAt = closeAt;
    node.emptyForm = emptyForm;
  } else if (keyRecord) {
    m_keys[recordIndex].closeAt = closeAt;
    m_keys[recordIndex].emptyForm = emptyForm;
  }
  return p;
}

void KVCacheStoredText::addSpot(std::string_view id, const char* start) {
  Spot spot;
  spot.id = id.data();
  spot.idLength = static_cast<uint32_t>(id.size());
  spot.start = static_cast<uint32_t>(start - m_text.c_str());
  m_spots.push_back(spot);
}

namespace {

// True when the length bytes at p equal those at pattern (length <= 16);
// p has at least 16 readable bytes.
inline bool sameStart(const char* p, const char* pattern, size_t length) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
  const unsigned wanted = (1u << length) - 1;
  return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, w))) & wanted) == wanted;
#else
  return std::memcmp(p, pattern, length) == 0;
#endif
}

// The marked bytes of count blocks of 64 at p, into out (bit i of out[k]
// for p[64 * k + i]): those a common key's id or text cannot hold as they
// are -- '<', '"', '&' and the bytes below 0x20 (the NUL ending the text
// among them).  '"' and '&' differ in one bit only: (c | 4) == '&' finds
// both; min(c, 0x1F) == c finds the bytes below 0x20.  Three makers give the
// same bits: one byte at a time (any processor), SSE2 (the baseline of
// x86-64, 16 bytes a step) and AVX2 (32 bytes a step, used where the
// processor has it).  Not inlined: the walk over the bits keeps its
// registers, the makers theirs.
__attribute__((noinline)) void markBytes(const char* p, size_t count, uint64_t* out) {
  for (size_t k = 0; k < count; ++k, p += 64) {
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      const bool marked = c < 0x20 || c == '<' || (c | 4) == '&';
      bits |= static_cast<uint64_t>(marked) << i;
    }
    out[k] = bits;
  }
}

#if defined(__SSE2__)
__attribute__((noinline)) void markSse2(const char* p, size_t count, uint64_t* out) {
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i four = _mm_set1_epi8(4);
  const __m128i control = _mm_set1_epi8(0x1F);
  auto marked16 = [&](const char* at) -> uint64_t {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), low),
                                     _mm_cmpeq_epi8(_mm_or_si128(v, four), amp));
    return static_cast<uint16_t>(_mm_movemask_epi8(hit));
  };
  for (size_t k = 0; k < count; ++k, p += 64)
    out[k] = marked16(p) | marked16(p + 16) << 16 | marked16(p + 32) << 32 | marked16(p + 48) << 48;
}
#endif

#if KVC_SCAN_AVX2
__attribute__((noinline, target("avx2"))) void markAvx2(const char* p, size_t count,
                                                        uint64_t* out) {
  const __m256i lt = _mm256_set1_epi8('<');
  const __m256i amp = _mm256_set1_epi8('&');
  const __m256i four = _mm256_set1_epi8(4);
  const __m256i control = _mm256_set1_epi8(0x1F);
  for (size_t k = 0; k < count; ++k, p += 64) {
    uint64_t bits = 0;
    for (int half = 0; half < 2; ++half) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
      const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(v, control), v);
      const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, lt), low),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(v, four), amp));
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hit)))
              << (32 * half);
    }
    out[k] = bits;
  }
}

// Whether this processor runs AVX2 code, asked once.
bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <KVCacheStoredText::Masks kMasks>
inline __attribute__((always_inline)) void markBlocks(const char* p, size_t count, uint64_t* out) {
#if KVC_SCAN_AVX2
  if (kMasks == KVCacheStoredText::Masks::Avx2) return markAvx2(p, count, out);
#endif
#if defined(__SSE2__)
  if (kMasks != KVCacheStoredText::Masks::Bytes) return markSse2(p, count, out);
#endif
  markBytes(p, count, out);
}

// The marked bytes of a text from a point on, in blocks of 64 bytes that
// lie at multiples of 64 from the text's start, a few blocks at a time (more
// as the walk goes on: a walk that stops early has marked little).  A search
// only shifts and counts bits; a search behind the blocks at hand marks its
// blocks afresh.  The text is readable up to end, its terminating NUL; the
// block that would pass it is marked from a copy padded with NULs, which
// are marked, so no search passes end either.
template <KVCacheStoredText::Masks kMasks>
class Marks {
 public:
  Marks(const char* begin, const char* from, const char* end) : m_begin(begin), m_end(end) {
    fill(from);
  }

  // The first marked byte at or after p.
  inline __attribute__((always_inline)) const char* next(const char* p) {
    for (;;) {
      const size_t offset = static_cast<size_t>(p - m_base);
      if (offset < m_span) {
        size_t k = offset >> 6;
        const uint64_t bits = m_bits[k] >> (offset & 63);
        if (bits != 0) return p + static_cast<unsigned>(__builtin_ctzll(bits));
        for (++k; k * 64 < m_span; ++k)
          if (m_bits[k] != 0)
            return m_base + k * 64 + static_cast<unsigned>(__builtin_ctzll(m_bits[k]));
        p = m_base + m_span;  // nothing marked from p to the blocks' end
      }
      fill(p);
    }
  }
  // The first '"', '<', '&' or control byte at or after p: where an id
  // ends, or a byte the common reader leaves to the general one.
  inline __attribute__((always_inline)) const char* idStop(const char* p) { return next(p); }
  // The first '<', '&' or control byte at or after p: where a text ends,
  // or where it holds a reference or a byte the general reader decides on.
  inline __attribute__((always_inline)) const char* textStop(const char* p) {
    for (;; ++p) {
      p = next(p);
      if (*p != '"') return p;
    }
  }

 private:
  static constexpr size_t kMostBlocks = 16;

  // Marks the blocks from the one that holds p.
  __attribute__((noinline)) void fill(const char* p) {
    m_base = p - (static_cast<size_t>(p - m_begin) & 63);
    // Whole blocks before the one that holds end's NUL... or that NUL
    // itself when it is a block's last byte.
    const size_t whole = static_cast<size_t>(m_end + 1 - m_base) / 64;
    size_t count = std::min(m_grow, whole);
    if (count > 0) {
      markBlocks<kMasks>(m_base, count, m_bits);
    } else {
      char block[64] = {};
      std::memcpy(block, m_base, static_cast<size_t>(m_end - m_base));
      markBlocks<kMasks>(block, 1, m_bits);
      count = 1;
    }
    m_span = count * 64;
    m_grow = std::min(m_grow * 2, kMostBlocks);
  }

  const char* m_begin;
  const char* m_end;
  const char* m_base = nullptr;
  size_t m_span = 0;  // bytes marked from m_base
  size_t m_grow = 1;  // blocks marked next time
  uint64_t m_bits[kMostBlocks];
};

}  // namespace

// A key in the common form -- <name id="id" />, <name id="id"></name> or
// <name id="id">text</name>, the id without references, the text without
// markup -- read with the general reader's rules but over the marks of its
// bytes, and taking the name and its end tag at once when they are those of
// the key before.  Returns false for any other form: the general reader
// then reads the key and decides.  So this reader takes only what that one
// takes, and refuses nothing itself.
struct KVCacheStoredText::CommonKey {
  const char* nameBegin;
  size_t nameLength;
  const char* idBegin;
  const char* idEnd;
  const char* close;  // at " />" or the end tag
  const char* after;  // the byte after the key
  bool emptyForm;
};

template <typename Stops>
inline __attribute__((always_inline)) bool KVCacheStoredText::readCommonKey(const char* p,
                                                                            CommonKey& key,
                                                                            Stops& stops) {
  key.nameBegin = p + 1;
  if (m_keyOpenLength != 0 && m_end - p >= 16 && sameStart(p, m_keyOpen, m_keyOpenLength)) {
    // '<', a name that was read before, and " id=\"" after it.
    key.nameLength = m_keyOpenLength - 6;
    key.idBegin = p + m_keyOpenLength;
  } else {
    const char* q = nameEnd(key.nameBegin);
    if (q == nullptr || q[0] != ' ' || q[1] != 'i' || q[2] != 'd' || q[3] != '=' || q[4] != '"')
      return false;
    key.nameLength = static_cast<size_t>(q - key.nameBegin);
    key.idBegin = q + 5;
    if (key.nameLength + 6 <= sizeof m_keyOpen) {
      std::memcpy(m_keyOpen, p, key.nameLength + 6);
      m_keyOpenLength = key.nameLength + 6;
      m_keyClose[0] = '<';
      m_keyClose[1] = '/';
      std::memcpy(m_keyClose + 2, key.nameBegin, key.nameLength);
      m_keyClose[2 + key.nameLength] = '>';
    } else {
      m_keyOpenLength = 0;
    }
  }
  const char* idEnd = stops.idStop(key.idBegin);
  key.idEnd = idEnd;
  if (*idEnd != '"') return false;  // a reference, or a byte the general reader refuses
  if (idEnd[1] == '>') {
    const char* close = idEnd + 2;
    for (;;) {
      close = stops.textStop(close);
      if (*close == '<') break;
      if (*close != '&') return false;  // a control byte or the end of the text
      char byte;
      close = reference(close, &byte);
      if (close == nullptr) return false;
    }
    key.close = close;
    key.emptyForm = false;
    key.after = close + 3 + key.nameLength;
    // The end tag.  m_keyClose is this key's when m_keyOpenLength is not 0
    // (its start matched m_keyOpen, or was just kept there); else a NUL in
    // the text stops the comparison at its byte.
    if (m_keyOpenLength != 0 && m_end - close >= 16 &&
        sameStart(close, m_keyClose, key.nameLength + 3))
      return true;
    if (close[1] != '/') return false;  // CDATA, elements or mixed content
    for (size_t i = 0; i < key.nameLength; ++i)
      if (close[2 + i] != key.nameBegin[i]) return false;
    return close[2 + key.nameLength] == '>';
  }
  if (idEnd[1] == ' ' && idEnd[2] == '/' && idEnd[3] == '>') {
    key.close = idEnd + 1;
    key.emptyForm = true;
    key.after = idEnd + 4;
    return true;
  }
  return false;
}

namespace {

// The first length bytes (at most 16) of a tag, compared with the bytes at
// a place that has 16 readable bytes in one step.
template <KVCacheStoredText::Masks kMasks>
class TagStart {
 public:
  TagStart(const char* bytes, size_t length) : m_bytes(bytes), m_length(length) {
#if defined(__SSE2__)
    m_pattern = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    m_wanted = (1u << length) - 1;
#endif
  }
  inline __attribute__((always_inline)) bool at(const char* p) const {
#if defined(__SSE2__)
    if (kMasks != KVCacheStoredText::Masks::Bytes) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, m_pattern))) & m_wanted) ==
             m_wanted;
    }
#endif
    return std::memcmp(p, m_bytes, m_length) == 0;
  }
  size_t length() const { return m_length; }

 private:
  const char* m_bytes;
  size_t m_length;
#if defined(__SSE2__)
  __m128i m_pattern;
  unsigned m_wanted;
#endif
};

}  // namespace

template <KVCacheStoredText::Masks kMasks>
const char* KVCacheStoredText::commonKeys(const char* p) {
  Marks<kMasks> marks(m_text.c_str(), p, m_end);
  const char* const begin = m_text.c_str();
  const char* const end = m_end;
  CommonKey key;
  Spot spot;
  while (p[0] == '<' && p[1] != '/' && readCommonKey(p, key, marks)) {
    spot.id = key.idBegin;
    spot.idLength = static_cast<uint32_t>(key.idEnd - key.idBegin);
    spot.start = static_cast<uint32_t>(p - begin);
    m_spots.push_back(spot);
    p = key.after;
    if (m_keyOpenLength == 0 || key.emptyForm) continue;
    // Keys with text that begin and end as this one, the most common run:
    // the same steps as readCommonKey with the tags held in registers.  Any
    // other key goes back to readCommonKey, which reads it afresh.
    const TagStart<kMasks> open(m_keyOpen, m_keyOpenLength);
    const TagStart<kMasks> close(m_keyClose, m_keyOpenLength - 3);
    // Tags are compared up to here (16 bytes before the end).
    const char* const last16 = end - begin >= 16 ? end - 16 : begin;
    while (p <= last16 && open.at(p)) {
      const char* idBegin = p + open.length();
      const char* idEnd = marks.idStop(idBegin);
      if (idEnd[0] != '"' || idEnd[1] != '>') break;
      const char* closeAt = marks.textStop(idEnd + 2);
      if (*closeAt != '<' || closeAt > last16 || !close.at(closeAt)) break;
      m_spots.push_back(
          Spot{idBegin, static_cast<uint32_t>(idEnd - idBegin), static_cast<uint32_t>(p - begin)});
      p = closeAt + close.length();
    }
  }
  return p;
}

bool KVCacheStoredText::recordCommonKey(const char* p) {
  CommonKey read;
  if (m_masks == Masks::Bytes) {
    Marks<Masks::Bytes> marks(m_text.c_str(), p, m_end);
    if (!readCommonKey(p, read, marks)) return false;
  } else if (m_masks == Masks::Sse2) {
    Marks<Masks::Sse2> marks(m_text.c_str(), p, m_end);
    if (!readCommonKey(p, read, marks)) return false;
  } else {
    Marks<Masks::Avx2> marks(m_text.c_str(), p, m_end);
    if (!readCommonKey(p, read, marks)) return false;
  }
  m_keys.emplace_back();
  Key& key = m_keys.back();
  key.id = std::string_view(read.idBegin, static_cast<size_t>(read.idEnd - read.idBegin));
  key.name = std::string_view(read.nameBegin, read.nameLength);
  key.closeAt = static_cast<size_t>(read.close - m_text.c_str());
  key.emptyForm = read.emptyForm;
  const char* textBegin = read.idEnd + 2;
  if (!read.emptyForm && read.close != textBegin) {
    key.content = Content::Text;
    key.valueBegin = static_cast<size_t>(textBegin - m_text.c_str());
    key.valueLength = static_cast<size_t>(read.close - textBegin);
    key.contentBegin = key.valueBegin;
  }
  return true;
}

// The attributes after an element name: none on the root, exactly "id" on
// nodes and keys, any distinct names below.  Each is one space, the name,
// '=' and a quoted value.
const char* KVCacheStoredText::attributes(const char* p, int depth, std::string_view* id) {
  if ((depth == 1 || depth == 2) && std::strncmp(p, " id=\"", 5) == 0) {
    // The one attribute of every node and key, as the printer writes it.
    p = attributeValue(p + 5, '"', id);
    if (p == nullptr || (p[0] == ' ' && p[1] != '/')) return nullptr;
    return p;
  }
  size_t count = 0;
  const size_t firstOpen = m_attributeNames.size();
  while (p[0] == ' ' && p[1] != '/') {
    const char* nameBegin = p + 1;
    p = nameEnd(nameBegin);
    if (p == nullptr || p[0] != '=' || (p[1] != '"' && p[1] != '\'')) return nullptr;
    const std::string_view name(nameBegin, static_cast<size_t>(p - nameBegin));
    std::string_view value;
    p = attributeValue(p + 2, p[1], &value);
    if (p == nullptr) return nullptr;
    ++count;
    if (depth == 1 || depth == 2) {
      if (name != "id" || count > 1) return nullptr;
      *id = value;
    } else if (depth == 0) {
      return nullptr;
    } else {
      // TinyXML fails on a name given twice.
      for (size_t i = firstOpen; i < m_attributeNames.size(); ++i)
        if (m_attributeNames[i] == name) return nullptr;
      m_attributeNames.push_back(name);
    }
  }
  m_attributeNames.resize(firstOpen);
  if ((depth == 1 || depth == 2) && count != 1) return nullptr;
  return p;
}

// p is after the opening quote (the printer writes single quotes around a
// value that holds a double quote).  Returns the byte after the closing one.
const char* KVCacheStoredText::attributeValue(const char* p, char quote,
                                              std::string_view* decoded) {
  const char* begin = p;
  bool hasReference = false;
  for (;;) {
    if (quote == '"') {
      p = skipPlain(p, m_end);
    } else {
      while (static_cast<unsigned char>(*p) >= 0x20 && *p != '<' && *p != '&' && *p != '\'') ++p;
    }
    if (*p == quote) break;
    if (*p != '&') return nullptr;  // a NUL, a control byte or a raw '<'
    char byte;
    p = reference(p, &byte);
    if (p == nullptr) return nullptr;
    hasReference = true;
  }
  *decoded = idOf(begin, p, hasReference);
  return p + 1;
}

// Text up to the next '<'; null when it holds what the scanner refuses.
const char* KVCacheStoredText::text(const char* p, bool* hasReference) {
  for (;;) {
    p = skipPlain(p, m_end);
    if (*p == '<') return p;
    if (*p == '"') {
      ++p;
      continue;
    }
    if (*p != '&') return nullptr;  // the end of the text, or a control byte
    char byte;
    p = reference(p, &byte);
    if (p == nullptr) return nullptr;
    *hasReference = true;
  }
}

std::string_view KVCacheStoredText::idOf(const char* begin, const char* end, bool hasReference) {
  if (!hasReference) return std::string_view(begin, static_cast<size_t>(end - begin));
  m_decodedIds.emplace_back();
  decode(begin, end, m_decodedIds.back());
  return m_decodedIds.back();
}

// --- lookups ----------------------------------------------------------------

KVCacheStoredText::Node* KVCacheStoredText::findNode(const char* id) {
  const size_t length = std::strlen(id);
  if (m_nodeIndex) {
    auto found = m_nodeIndex->find(std::string_view(id, length));
    return found != m_nodeIndex->end() ? &m_nodes[found->second] : nullptr;
  }
  if (m_nodes.size() > kIndexAbove && ++m_nodeLookups > 1) {
    auto index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
    index->reserve(m_nodes.size());
    for (size_t i = 0; i < m_nodes.size(); ++i) index->emplace(m_nodes[i].id, i);  // first wins
    m_nodeIndex = std::move(index);
    return findNode(id);
  }
  for (Node& node : m_nodes)
    if (sameId(node.id, id, length)) return &node;
  return nullptr;
}

KVCacheStoredText::Key& KVCacheStoredText::keyAt(size_t spot) {
  if (m_spots[spot].record >= 0) return m_keys[static_cast<size_t>(m_spots[spot].record)];
  // The text of a key is read as the scan read it, and its bytes are as they
  // were: only the value of a key whose record exists is ever lent.
  const size_t index = m_keys.size();
  const char* start = m_text.c_str() + m_spots[spot].start;
  m_recordKeys = true;
  try {
    if (m_reading == Reading::General || !recordCommonKey(start)) element(start, 2);
  } catch (...) {
    m_recordKeys = false;
    m_keys.resize(index);
    throw;
  }
  m_recordKeys = false;
  m_spots[spot].record = static_cast<int32_t>(index);
  return m_keys[index];
}

KVCacheStoredText::Key* KVCacheStoredText::findKey(Node& node, const char* id) {
  const size_t length = std::strlen(id);
  if (node.keyIndex) {
    auto found = node.keyIndex->find(std::string_view(id, length));
    return found != node.keyIndex->end() ? &keyAt(found->second) : nullptr;
  }
  const size_t end = node.firstSpot + node.keyCount;
  if (node.keyCount > kIndexAbove && ++node.lookups > 1) {
    auto index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
    index->reserve(node.keyCount);
    for (size_t i = node.firstSpot; i < end; ++i)
      index->emplace(std::string_view(m_spots[i].id, m_spots[i].idLength), i);  // first wins
    node.keyIndex = std::move(index);
    return findKey(node, id);
  }
  for (size_t i = node.firstSpot; i < end; ++i) {
    const Spot& spot = m_spots[i];
    if (spot.idLength == length && (length == 0 || spot.id[length - 1] == id[length - 1]) &&
        std::memcmp(spot.id, id, length) == 0)
      return &keyAt(i);
  }
  return nullptr;
}

const char* KVCacheStoredText::answer(Key& key) {
  if (key.answer >= 0) return m_answers[static_cast<size_t>(key.answer)].c_str();
  if (key.answer == kLent) return m_text.c_str() + key.valueBegin;
  if (key.content == Content::Text && key.valueLength >= m_lendFrom && key.valueLength > 0) {
    // A large value that needs no decoding is lent from the text itself:
    // the byte after it ('<' of the end tag, ']' of a CDATA section's end)
    // becomes its terminating NUL, and text() gives the text as it was.
    char* begin = &m_text[key.valueBegin];
    const char* end = begin + key.valueLength;
    const bool references = !key.cdata && std::memchr(begin, '&', key.valueLength) != nullptr;
    if (key.cdata || (!references && !blank(std::string_view(begin, key.valueLength)))) {
      const size_t after = key.valueBegin + key.valueLength;
      m_lentEnds.emplace_back(after, m_text[after]);
      m_text[after] = '\0';
      key.answer = kLent;
      return begin;
    }
    // A value written exactly as the printer writes it is decoded where it
    // stands (references only shrink): text() can print it back.
    if (references && asPrinted(begin, end, 0, m_end)) {
      const size_t decoded = decodeInPlace(begin, end);
      m_decodedInPlace.push_back({key.valueBegin, key.valueLength, decoded});
      m_text[key.valueBegin + decoded] = '\0';
      key.answer = kLent;
      return begin;
    }
  }
  m_answers.emplace_back();
  std::string& value = m_answers.back();
  try {
    if (key.content == Content::Text && key.cdata) {
      value.assign(m_text, key.valueBegin, key.valueLength);
    } else if (key.content == Content::Text) {
      const char* begin = m_text.c_str() + key.valueBegin;
      decode(begin, begin + key.valueLength, value);
      if (blank(value)) std::string().swap(value);  // no text node at all
    }
  } catch (...) {
    m_answers.pop_back();
    throw;
  }
  key.answer = static_cast<int32_t>(m_answers.size() - 1);
  return value.c_str();
}

const std::string& KVCacheStoredText::text() const {
  if (m_lentEnds.empty() && m_decodedInPlace.empty()) return m_text;
  // Built once: lending more values later changes no byte of it.
  if (!m_unlent) {
    auto whole = std::make_unique<std::string>(m_text);
    for (const auto& lent : m_lentEnds) (*whole)[lent.first] = lent.second;
    for (const DecodedValue& value : m_decodedInPlace) {
      const std::string printed =
          printedText(std::string_view(m_text.c_str() + value.begin, value.decodedLength));
      whole->replace(value.begin, value.rawLength, printed);
    }
    m_unlent = std::move(whole);
  }
  return *m_unlent;
}

KVCacheStoredText::Lookup KVCacheStoredText::value(const char* node, const char* key,
                                                   const char** outValue) {
  Node* found = findNode(node);
  if (found == nullptr) return Lookup::NoNode;
  Key* entry = findKey(*found, key);
  if (entry == nullptr) return Lookup::NoKey;
  *outValue = answer(*entry);
  return Lookup::Found;
}

bool KVCacheStoredText::keyIds(const char* node, std::vector<std::string_view>& ids) {
  Node* found = findNode(node);
  if (found == nullptr) return false;
  ids.clear();
  ids.reserve(found->keyCount);
  for (size_t i = found->firstSpot; i < found->firstSpot + found->keyCount; ++i)
    ids.emplace_back(m_spots[i].id, m_spots[i].idLength);
  return true;
}

void KVCacheStoredText::addNodeIds(std::set<std::string>& ids) const {
  for (const Node& node : m_nodes) ids.emplace(node.id);
}

// A second pass over the accepted text, made only when a commit asks: every
// text and attribute value escaped as the printer escapes it, and no element
// written with an empty content instead of "<name ... />".
bool KVCacheStoredText::printsAsIs() {
  if (m_printsAsIs >= 0) return m_printsAsIs == 1;
  m_printsAsIs = 0;
  const std::string& whole = text();
  const char* p = whole.c_str();
  const char* limit = p + whole.size();
  while (*p != '\0') {
    if (*p != '<') {
      const char* end = std::strchr(p, '<');
      if (!asPrinted(p, end, 0, limit)) return false;
      p = end;
    } else if (std::strncmp(p, kCDataOpen, sizeof kCDataOpen - 1) == 0) {
      p = std::strstr(p, "]]>") + 3;
    } else if (p[1] == '/') {
      p = std::strchr(p, '>') + 1;
    } else {
      p = nameEnd(p + 1);
      while (p[0] == ' ' && p[1] != '/') {
        p = nameEnd(p + 1);
        const char quote = p[1];
        const char* end = std::strchr(p + 2, quote);
        if (!asPrinted(p + 2, end, quote, limit)) return false;
        p = end + 1;
      }
      if (*p == ' ') {
        p += 3;  // " />"
      } else {
        ++p;
        if (p[0] == '<' && p[1] == '/') return false;  // printed as "<name ... />"
      }
    }
  }
  m_printsAsIs = 1;
  return true;
}

bool KVCacheStoredText::loadsUnchanged() {
  const char* version = nullptr;
  const char* stamp = nullptr;
  if (value(kKVCMetaNodeID, kKVCVersionKey, &version) != Lookup::Found ||
      value(kKVCMetaNodeID, kKVCTimeStampKey, &stamp) != Lookup::Found)
    return false;
  // The version as the document reads it (strtol, clamped to int).
  long number = std::strtol(version, nullptr, 10);
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  if (number == 1) return false;
  if (*stamp == '\0') return false;
  for (const char* c = stamp; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}
