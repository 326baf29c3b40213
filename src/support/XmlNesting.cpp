// The nesting count follows TinyXML 2.6's parser step by step, without its
// recursion and without building anything: every function below reads what
// the parser function of the same role reads, and returns null where that
// function fails (the parser then stops, and so does the count).  Element
// names are not compared at end tags: a wrong name stops the parser, and
// counting on past that point can only give a larger result.
#include "support/XmlNesting.h"

#include <cctype>
#include <cstring>

#include "support/XmlLexicalRules.h"

namespace {

// The parser's three encodings: "unknown" and "legacy" read text byte by
// byte alike, so only UTF-8 differs.
enum class Encoding { Bytes, Utf8 };

// How a pass takes the encoding that the first top-level declaration names.
enum class Declared { AsNamed, Utf8, Bytes };

using kvc_xml::isWhite;

// Bytes that the parser takes as one character in UTF-8.
int utf8Length(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0xC2) return 1;
  if (u < 0xE0) return 2;
  if (u < 0xF0) return 3;
  if (u < 0xF5) return 4;
  return 1;
}

bool startsWith(const char* p, const char* tag) {
  return std::strncmp(p, tag, std::strlen(tag)) == 0;
}
// tag is lower case.
bool startsWithNoCase(const char* p, const char* tag) {
  for (; *tag != '\0'; ++p, ++tag) {
    if (*p == '\0' || std::tolower(static_cast<unsigned char>(*p)) != *tag) return false;
  }
  return true;
}

bool isUtf8Name(const char* begin, const char* end) {
  size_t length = static_cast<size_t>(end - begin);
  auto named = [&](const char* name) {
    size_t n = std::strlen(name);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(begin[i])) != name[i]) return false;
    }
    return true;
  };
  return length == 0 || named("utf-8") || named("utf8");
}

class NestingScanner {
 public:
  NestingScanner(size_t limit, Declared declared) : m_limit(limit), m_declared(declared) {}

  // The deepest nesting of text, or m_limit + 1.
  size_t run(const char* text);
  // The first declaration named its encoding through a character
  // reference, so this pass may have guessed it wrongly.
  bool encodingUnclear() const { return m_unclear; }

 private:
  enum class Kind { Declaration, Comment, Cdata, Unknown, Element };

  const char* skipWhite(const char* p) const;
  const char* readName(const char* p) const;
  const char* getChar(const char* p);
  const char* getEntity(const char* p) const;
  const char* readText(const char* p, char end);
  const char* attribute(const char* p, const char** valueBegin, const char** valueEnd);
  Kind identify(const char* p) const;
  const char* declaration(const char* p, bool* namedUtf8, bool* unclear);
  const char* leaf(const char* p, Kind kind);
  const char* startTag(const char* p, bool* open);
  const char* content(const char* p, bool* childStarts);
  const char* endTag(const char* p) const;
  const char* element(const char* p);
  bool enter();

  const size_t m_limit;
  const Declared m_declared;
  Encoding m_encoding = Encoding::Bytes;
  size_t m_depth = 0;
  size_t m_deepest = 0;
  bool m_exceeded = false;  // past the limit, or the parser would read past the end
  bool m_unclear = false;
};

// Null at the end of the text, as the parser's own skip gives.
const char* NestingScanner::skipWhite(const char* p) const {
  if (p == nullptr || *p == '\0') return nullptr;
  if (m_encoding == Encoding::Utf8) {
    while (*p != '\0') {
      const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
      if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && u[2] == 0xBE) ||
                           (u[1] == 0xBF && u[2] == 0xBF))) {
        p += 3;
        continue;
      }
      if (!isWhite(*p)) break;
      ++p;
    }
    return p;
  }
  while (*p != '\0' && isWhite(*p)) ++p;
  return p;
}

const char* NestingScanner::readName(const char* p) const {
  if (p == nullptr || *p == '\0' || !kvc_xml::startsName(*p)) return nullptr;
  while (*p != '\0' && kvc_xml::continuesName(*p)) ++p;
  return p;
}

const char* NestingScanner::getChar(const char* p) {
  int length = m_encoding == Encoding::Utf8 ? utf8Length(*p) : 1;
  if (length == 1) return *p == '&' ? getEntity(p) : p + 1;
  for (int i = 1; i < length; ++i) {
    if (p[i] == '\0') {
      m_exceeded = true;  // the parser would step past the terminating NUL
      return nullptr;
    }
  }
  return p + length;
}

// A character reference "&#...;" or "&#x...;" reaches the first ';' after
// it, and is accepted when the digits just before that ';' (back to the
// nearest '#' or 'x') are all digits of its base: whatever lies between is
// swallowed, markup included.
const char* NestingScanner::getEntity(const char* p) const {
  if (p[1] == '#' && p[2] != '\0') {
    const bool hex = p[2] == 'x';
    if (hex && p[3] == '\0') return nullptr;
    const char* semicolon = std::strchr(p + (hex ? 3 : 2), ';');
    if (semicolon == nullptr) return nullptr;
    for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
      if (!kvc_xml::isReferenceDigit(*q, hex)) return nullptr;
    }
    return semicolon + 1;
  }
  for (const kvc_xml::NamedEntity& named : kvc_xml::kNamedEntities) {
    if (std::strncmp(p, named.text, named.length) == 0) return p + named.length;
  }
  return p + 1;
}

// Reads up to end and past it; null when the text ends first or right after.
const char* NestingScanner::readText(const char* p, char end) {
  while (p != nullptr && *p != '\0' && *p != end) {
    // Bytes that are neither references nor UTF-8 lead bytes stand alone.
    if (*p != '&' && (m_encoding == Encoding::Bytes || static_cast<unsigned char>(*p) < 0xC2)) {
      ++p;
      continue;
    }
    p = getChar(p);
  }
  if (p == nullptr || *p == '\0') return nullptr;
  ++p;
  return *p != '\0' ? p : nullptr;
}

const char* NestingScanner::attribute(const char* p, const char** valueBegin,
                                      const char** valueEnd) {
  p = readName(skipWhite(p));
  if (p == nullptr || *p == '\0') return nullptr;
  p = skipWhite(p);
  if (p == nullptr || *p != '=') return nullptr;
  p = skipWhite(p + 1);
  if (p == nullptr || *p == '\0') return nullptr;
  if (*p == '\'' || *p == '"') {
    const char* begin = p + 1;
    p = readText(begin, *p);
    if (valueBegin != nullptr && p != nullptr) {
      *valueBegin = begin;
      *valueEnd = p - 1;
    }
    return p;
  }
  const char* begin = p;
  while (*p != '\0' && !isWhite(*p) && *p != '/' && *p != '>') {
    if (*p == '\'' || *p == '"') return nullptr;
    ++p;
  }
  if (valueBegin != nullptr) {
    *valueBegin = begin;
    *valueEnd = p;
  }
  return p;
}

// p is at a '<'.
NestingScanner::Kind NestingScanner::identify(const char* p) const {
  if (startsWithNoCase(p, "<?xml")) return Kind::Declaration;
  if (startsWith(p, "<!--")) return Kind::Comment;
  if (startsWith(p, "<![CDATA[")) return Kind::Cdata;
  if (startsWith(p, "<!")) return Kind::Unknown;
  if (kvc_xml::startsName(p[1])) return Kind::Element;
  return Kind::Unknown;
}

const char* NestingScanner::declaration(const char* p, bool* namedUtf8, bool* unclear) {
  *namedUtf8 = true;  // a declaration without an encoding means UTF-8
  *unclear = false;
  p += 5;
  while (p != nullptr && *p != '\0') {
    if (*p == '>') return p + 1;
    p = skipWhite(p);
    if (p == nullptr || *p == '\0') break;
    if (startsWithNoCase(p, "encoding")) {
      const char* begin = nullptr;
      const char* end = nullptr;
      p = attribute(p, &begin, &end);
      if (p != nullptr && begin != nullptr) {
        *namedUtf8 = isUtf8Name(begin, end);
        *unclear = std::memchr(begin, '&', static_cast<size_t>(end - begin)) != nullptr;
      }
    } else if (startsWithNoCase(p, "version") || startsWithNoCase(p, "standalone")) {
      p = attribute(p, nullptr, nullptr);
    } else {
      while (*p != '\0' && *p != '>' && !isWhite(*p)) ++p;
    }
  }
  return nullptr;
}

// A node that holds no elements: a declaration, comment, CDATA section or
// "<!...>" / "<?...>" entry.  p is at its '<'.
const char* NestingScanner::leaf(const char* p, Kind kind) {
  switch (kind) {
    case Kind::Declaration: {
      bool namedUtf8 = false;
      bool unclear = false;
      return declaration(p, &namedUtf8, &unclear);
    }
    case Kind::Comment:
      for (p += 4; *p != '\0' && !startsWith(p, "-->"); ++p) {
      }
      return *p != '\0' ? p + 3 : p;
    case Kind::Cdata:
      for (p += 9; *p != '\0' && !startsWith(p, "]]>"); ++p) {
      }
      if (*p == '\0') return nullptr;
      p += 3;
      return *p != '\0' ? p : nullptr;
    case Kind::Unknown:
      for (++p; *p != '\0' && *p != '>'; ++p) {
      }
      return *p != '\0' ? p + 1 : p;
    case Kind::Element:
      break;
  }
  return nullptr;
}

// From the '<' of a start tag to just after its '>' (*open: content
// follows) or its "/>".
const char* NestingScanner::startTag(const char* p, bool* open) {
  p = readName(skipWhite(p + 1));
  if (p == nullptr || *p == '\0') return nullptr;
  for (;;) {
    p = skipWhite(p);
    if (p == nullptr || *p == '\0') return nullptr;
    if (*p == '/') {
      if (p[1] != '>') return nullptr;
      *open = false;
      return p + 2;
    }
    if (*p == '>') {
      *open = true;
      return p + 1;
    }
    p = attribute(p, nullptr, nullptr);
    if (p == nullptr || *p == '\0') return nullptr;
  }
}

// An element's content up to its end tag (returns the "</") or up to a
// child element (returns its '<', *childStarts set).
const char* NestingScanner::content(const char* p, bool* childStarts) {
  *childStarts = false;
  const char* withWhite = p;
  p = skipWhite(p);
  while (p != nullptr && *p != '\0') {
    if (*p != '<') {
      const char* after = readText(withWhite, '<');  // a text node, from its white space
      p = after != nullptr ? after - 1 : nullptr;
    } else if (p[1] == '/') {
      return p;
    } else {
      Kind kind = identify(p);
      if (kind == Kind::Element) {
        *childStarts = true;
        return p;
      }
      p = leaf(p, kind);
    }
    withWhite = p;
    p = skipWhite(p);
  }
  return nullptr;
}

const char* NestingScanner::endTag(const char* p) const {
  p = skipWhite(readName(p + 2));
  if (p == nullptr || *p != '>') return nullptr;
  return p + 1;
}

bool NestingScanner::enter() {
  ++m_depth;
  if (m_depth > m_deepest) m_deepest = m_depth;
  if (m_depth > m_limit) m_exceeded = true;
  return !m_exceeded;
}

// The element whose start tag begins at p, with everything inside it.
const char* NestingScanner::element(const char* p) {
  const size_t outside = m_depth;
  for (;;) {
    if (!enter()) return nullptr;
    bool open = false;
    p = startTag(p, &open);
    if (p == nullptr) return nullptr;
    if (!open && --m_depth == outside) return p;
    for (;;) {
      bool childStarts = false;
      p = content(p, &childStarts);
      if (p == nullptr || m_exceeded) return nullptr;
      if (childStarts) break;
      p = endTag(p);
      if (p == nullptr) return nullptr;
      if (--m_depth == outside) return p;
    }
  }
}

size_t NestingScanner::run(const char* text) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
  bool encodingOpen = true;
  if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    m_encoding = Encoding::Utf8;
    encodingOpen = false;
  }
  const char* p = skipWhite(text);
  while (p != nullptr && *p == '<' && !m_exceeded) {
    Kind kind = identify(p);
    if (kind == Kind::Element) {
      p = element(p);
    } else if (kind == Kind::Declaration) {
      bool namedUtf8 = false;
      bool unclear = false;
      p = declaration(p, &namedUtf8, &unclear);
      if (encodingOpen) {
        encodingOpen = false;
        m_unclear = unclear;
        bool utf8 = m_declared == Declared::AsNamed ? namedUtf8 : m_declared == Declared::Utf8;
        m_encoding = utf8 ? Encoding::Utf8 : Encoding::Bytes;
      }
    } else {
      p = leaf(p, kind);
    }
    p = skipWhite(p);
  }
  if (m_exceeded) return m_limit < static_cast<size_t>(-1) ? m_limit + 1 : m_limit;
  return m_deepest;
}

}  // namespace

size_t kvcXmlNestingDepth(const char* text, size_t limit) {
  if (text == nullptr) return 0;
  NestingScanner named(limit, Declared::AsNamed);
  size_t depth = named.run(text);
  if (!named.encodingUnclear()) return depth;
  // The encoding's name is spelled with a character reference: count both
  // ways and keep the deeper.
  NestingScanner utf8(limit, Declared::Utf8);
  NestingScanner bytes(limit, Declared::Bytes);
  size_t a = utf8.run(text);
  size_t b = bytes.run(text);
  return a > b ? a : b;
}

bool kvcXmlNestsTooDeep(const char* text) {
  return kvcXmlNestingDepth(text, kKvcMaxXmlNesting) > kKvcMaxXmlNesting;
}
