// The lexical rules of TinyXML's parser that the library's own readers of
// XML follow: the nesting guard (support/XmlNesting.h), which must never
// count less than the parser nests, and the stored-text scanner
// (document/KVCacheStoredText.h), which must read every text it accepts as
// the parser does.  A rule lives here once, so that the two cannot drift
// apart from each other.
//
// The parser takes the C library's character classes (std::isspace,
// std::isalpha, std::isalnum) for bytes below 127 and counts every byte from
// 127 up as a letter.  Pure functions; any thread.
#ifndef KVCACHE_SUPPORT_XMLLEXICALRULES_H
#define KVCACHE_SUPPORT_XMLLEXICALRULES_H

#include <cctype>
#include <cstddef>

namespace kvc_xml {

// White space, as the parser skips it and as it drops a text made only of
// it: the C library's space characters and the two line-break bytes.
inline bool isWhite(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\n' || c == '\r';
}

// A byte that counts as a letter: an alphabetic byte below 127, or any byte
// from 127 up.
inline bool isLetter(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 127 ? std::isalpha(u) != 0 : true;
}

// A byte that may start a name (of an element or an attribute).
inline bool startsName(char c) { return isLetter(c) || c == '_'; }

// A byte that may stand in a name after its first.
inline bool continuesName(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  const bool alphaNum = u < 127 ? std::isalnum(u) != 0 : true;
  return alphaNum || c == '_' || c == '-' || c == '.' || c == ':';
}

// A digit of a character reference: decimal in "&#...;", hexadecimal (either
// case) in "&#x...;".
inline bool isReferenceDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// The named entities the parser knows, and the byte each stands for.  Any
// other text after '&' is not an entity to it.
struct NamedEntity {
  const char* text;
  size_t length;
  char value;
};
inline constexpr NamedEntity kNamedEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};

}  // namespace kvc_xml

#endif  // KVCACHE_SUPPORT_XMLLEXICALRULES_H
