// The stored form of a document: the one printer that writes it and the one
// guarded parse that reads it back.
//
// A store file's text is what TinyXML's printer writes with an empty indent
// and an empty line break: every element on one line, no white space between
// elements.  Everything the library writes as stored text, compares with
// stored text or takes apart as stored text is printed by kvcPrintStored.
//
// Stored text is parsed only by kvcParseStored.  TinyXML parses (and frees)
// an element's content by recursion, one level of the call stack per level
// of nesting, so a text nested deeper than kKvcMaxXmlNesting
// (support/XmlNesting.h) is refused before the parser sees it; white-space
// condensing is off for every parse (kvcEnsureXmlSettings); whatever the
// parser throws becomes an outcome.
//
// Functions of their arguments alone; any thread.  They log nothing.
#ifndef KVCACHE_DOCUMENT_KVCACHESTOREDFORM_H
#define KVCACHE_DOCUMENT_KVCACHESTOREDFORM_H

#include <tinyxml.h>

#include <memory>
#include <string>

// node and everything below it in the stored form.  Throws std::bad_alloc.
std::string kvcPrintStored(const TiXmlNode& node);

// How a guarded parse ended.
enum class StoredParse {
  Parsed,       // document holds the tree (which may have no element)
  TooDeep,      // nested too deeply to parse: not parsed, document null
  Malformed,    // the parser stopped at an error: document->ErrorDesc() says which
  Threw,        // the parser threw something other than std::bad_alloc
  OutOfMemory,  // no memory for the document (document null) or during the parse
};

// Parses text (up to its first NUL) into a new document, which document
// holds afterwards whenever it could be allocated and the text was not
// refused as too deep.  Never throws.
StoredParse kvcParseStored(const char* text, std::unique_ptr<TiXmlDocument>& document);

#endif  // KVCACHE_DOCUMENT_KVCACHESTOREDFORM_H
