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
// typed record replaces the record).  The text's form is chosen by
// kvcChooseTextForm (below): a stored CDATA section stays one.  Throws
// std::bad_alloc, leaving the element as it was.
void setElementText(TiXmlElement* element, const char* value);

// True when value is non-empty and made only of the bytes space, tab, line
// feed, vertical tab, form feed and carriage return.  TinyXML's parse drops a
// text node made only of these (even with white-space condensing off), so
// such a value is stored as a CDATA section, "<![CDATA[ ]]>", which the
// parse keeps byte for byte; printing writes a CDATA section raw, and a
// blank value holds no "]]>".
bool kvcIsBlankValue(const char* value);
// Chooses the printed form of a text whose value was just set: a blank
// value is a CDATA section; a text that was a CDATA section stays one, as a
// changed value keeps the node it is stored in, unless the value holds
// "]]>", which would end the section early (it becomes plain text, escaped);
// every other text is plain.  A new text is plain until this is called.
void kvcChooseTextForm(TiXmlText* text);

// Switches TinyXML's white-space condensing off, once per process and free
// of races; every parse in the library calls it first.
void kvcEnsureXmlSettings();

#endif  // KVCACHE_DOCUMENT_KVCACHEELEMENTLOOKUP_H
