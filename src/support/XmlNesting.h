// How deeply the XML parser would nest elements in a text, found before the
// text is parsed.
//
// TinyXML parses an element's content by recursion, one level of the call
// stack per level of element nesting, and frees and prints its trees the
// same way.  A text nested thousands of levels deep therefore overflows the
// stack of whatever process parses it.  Every parse of stored text asks
// kvcXmlNestsTooDeep first and treats a text it refuses as damaged.
//
// The count follows the parser's own reading of the text, not the XML
// standard's: character references swallow everything up to the next ';'
// when their last digits parse, a UTF-8 lead byte swallows the bytes after
// it once a declaration or byte order mark has switched the parser to UTF-8,
// quoted attribute values, comments, CDATA sections and "<!...>" entries
// hide markup.  Wherever the parser would stop at an error, counting stops
// too.  The result is never below the depth of the tree the parser builds
// (on an error, of the part it built before stopping).
//
// Pure functions of their arguments (besides the C locale's character
// classes, which the parser consults in the same way); any thread.
#ifndef KVCACHE_SUPPORT_XMLNESTING_H
#define KVCACHE_SUPPORT_XMLNESTING_H

#include <cstddef>

// The deepest element nesting that stored text may have.  Stored documents
// are four or five levels deep (root, node, key, record element, field); a
// parse 128 levels deep needs well under 100 KiB of stack, also in
// sanitizer builds.
constexpr size_t kKvcMaxXmlNesting = 128;

// The deepest nesting of elements that parsing text (up to its first NUL)
// reaches: 0 for a text without elements, 1 for a lone root element.
// Counting stops past limit: the result is then limit + 1.  A text whose
// parse would read past its terminating NUL (a UTF-8 lead byte among its
// last bytes) gives limit + 1 as well, since what the parser would see
// there is not the text.  A null text gives 0.
size_t kvcXmlNestingDepth(const char* text, size_t limit);

// True when parsing text would nest elements deeper than kKvcMaxXmlNesting
// (or read past its end): such a text must not be parsed.
bool kvcXmlNestsTooDeep(const char* text);

#endif  // KVCACHE_SUPPORT_XMLNESTING_H
