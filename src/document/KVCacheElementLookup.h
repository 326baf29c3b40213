// Lookups of child elements by their "id" attribute.  They walk the children
// of the parent in document order, pass over elements without an id, and
// stop at the first whose id equals the given one (byte-wise).  Element
// names are never compared.  Every scan of children by id in the library
// goes through these functions.
//
// A null parent or id finds nothing.  None of these functions logs.
#ifndef KVCACHE_DOCUMENT_KVCACHEELEMENTLOOKUP_H
#define KVCACHE_DOCUMENT_KVCACHEELEMENTLOOKUP_H

#include <tinyxml.h>

// name is accepted for the callers' documentation and not compared.
TiXmlElement* getChildElement(TiXmlElement* parent, const char* name, const char* id);
TiXmlElement* getChildElementWithID(TiXmlElement* parent, const char* id);
// Removes and destroys the first matching child; false when there is none.
bool deleteChildElement(TiXmlElement* parent, const char* id);

// A new, unattached element named name with the attribute id; the caller
// owns it.  Null when memory runs out (or name or id is null).
TiXmlElement* newElementWithID(const char* name, const char* id);

// The value of a key element: the text of its first child when that child is
// a text node, otherwise "" (no child, or an element first).  The pointer
// borrows from the element.
const char* getElementText(const TiXmlElement* element);

// Makes value the value of a key element, so that getElementText gives it
// back: it replaces the text of the first child when that is a text node,
// and otherwise becomes the element's only child (a value written over a
// typed record replaces the record).  A blank value (below) is marked as a
// CDATA section, every other value as plain text.  Throws std::bad_alloc,
// leaving the element as it was.
void setElementText(TiXmlElement* element, const char* value);

// True when value is non-empty and made only of the bytes space, tab, line
// feed, vertical tab, form feed and carriage return.  TinyXML's parse drops a
// text node made only of these (even with white-space condensing off), so
// such a value is stored as a CDATA section, "<![CDATA[ ]]>", which the
// parse keeps byte for byte; printing writes a CDATA section raw, and a
// blank value holds no "]]>".  Every other value is stored as plain text.
bool kvcIsBlankValue(const char* value);
// Marks text as a CDATA section exactly when its value is blank.
void kvcMarkBlankText(TiXmlText* text);

// Switches TinyXML's white-space condensing off, once per process and free
// of races; every parse in the library calls it first.
void kvcEnsureXmlSettings();

#endif  // KVCACHE_DOCUMENT_KVCACHEELEMENTLOOKUP_H
