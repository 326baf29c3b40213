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

// The first byte at or after p that needs a look: '<', '&', '"', or a byte
// below 0x20 (which includes the NUL ending the text).  end is the text's
// terminating NUL, so the search always stops.
const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);  // v <= 0x1F
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, quote), low));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '<' || c == '&' || c == '"') return p;
  }
}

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

KVCacheStoredText::KVCacheStoredText(std::string text, size_t lendFrom)
    : m_text(std::move(text)), m_lendFrom(lendFrom) {}

bool KVCacheStoredText::scan() { return scanRecording(true); }

bool KVCacheStoredText::scanNodeIds() { return scanRecording(false); }

bool KVCacheStoredText::scanRecording(bool keys) {
  m_nodes.clear();
  m_keys.clear();
  m_attributeNames.clear();
  m_printsAsIs = -1;
  m_recordKeys = keys;
  // A printed key takes some 40 bytes and more; a bounded guess saves most
  // regrowth without reserving much for a text of a few large values.
  if (keys) m_keys.reserve(std::min<size_t>(m_text.size() / 48, size_t{1} << 16));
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
    m_nodes.back().firstKey = m_keys.size();
  } else if (keyRecord) {
    recordIndex = m_keys.size();
    m_keys.emplace_back();
    m_keys.back().id = id;
    m_keys.back().name = name;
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
      // Child elements, nothing between them.
      while (*p == '<' && p[1] != '/') {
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
    node.keyCount = m_keys.size() - node.firstKey;
    node.closeAt = closeAt;
    node.emptyForm = emptyForm;
  } else if (keyRecord) {
    m_keys[recordIndex].closeAt = closeAt;
    m_keys[recordIndex].emptyForm = emptyForm;
  }
  return p;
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

KVCacheStoredText::Key* KVCacheStoredText::findKey(Node& node, const char* id) {
  const size_t length = std::strlen(id);
  if (node.keyIndex) {
    auto found = node.keyIndex->find(std::string_view(id, length));
    return found != node.keyIndex->end() ? &m_keys[found->second] : nullptr;
  }
  if (node.keyCount > kIndexAbove && ++node.lookups > 1) {
    auto index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
    index->reserve(node.keyCount);
    for (size_t i = node.firstKey; i < node.firstKey + node.keyCount; ++i)
      index->emplace(m_keys[i].id, i);  // first wins
    node.keyIndex = std::move(index);
    return findKey(node, id);
  }
  for (size_t i = node.firstKey; i < node.firstKey + node.keyCount; ++i)
    if (sameId(m_keys[i].id, id, length)) return &m_keys[i];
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
  for (size_t i = found->firstKey; i < found->firstKey + found->keyCount; ++i)
    ids.push_back(m_keys[i].id);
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
