// KVCacheStoredText: answers reads of a stored document text without
// building its XML tree.
//
// The commit prints every document in one form (TiXmlPrinter with an empty
// indent and line break): elements with their attributes as name="value",
// an element with one text child as start tag, escaped text and end tag, an
// element without children as "<name ... />", no white space between
// elements.  scan() checks in one pass over the text that it is in that form
// -- one root element without attributes, nodes and keys with exactly one
// attribute "id", character references that TinyXML decodes to a byte other
// than NUL, CDATA sections only as the one child of a key or deeper element,
// nothing after the root -- and records where every node lies (its keys
// only once a lookup needs them: see below).  For a text it accepts,
// TinyXML's parse succeeds and every answer here equals the one the parsed tree gives: the first
// node and the first key with an id win, a value is the key's text with its references decoded as
// TinyXML decodes them with TIXML_ENCODING_UNKNOWN (a CDATA section's bytes as they are), a key
// whose text is only white space, or whose first child is an element, reads as "".  A text it does
// not fully understand (comments, declarations, other attributes or spacing, entities TinyXML does
// not know, mixed content, deep nesting) is refused and must be parsed by TinyXML instead: the
// scanner never guesses.
//
// Of a key the scan keeps only its id and where it starts; the full record
// of a key (where its value lies, its form) is read from its text when a
// lookup first asks for that key, and a node asked more than once and of
// more than a few keys gets an index.  The common key form,
// <name id="id">text</name> with a plain id, is read by a reader of its own
// that walks bit masks of the bytes it must stop at (made 64 bytes at a
// time) and hands every other form to the general reader, which decides;
// the constructor's Reading::General sends every element through the
// general reader, Reading::Portable makes the masks without SSE2 (the tests
// compare the three).
//
// Values handed out by value() point into storage owned by this object and
// stay valid until it is destroyed: a decoded copy, or, for a value of 64 KiB
// and more, the text itself -- as it is when it needs no decoding, decoded
// where it stands when it is written exactly as the printer writes it --
// with a NUL after it; text() gives the text unchanged (printing such values
// back), copying it only then.  Lending changes only bytes of the value's
// own element, whose record is read before.  Not thread-safe; logs nothing.
#ifndef KVCACHE_DOCUMENT_KVCACHESTOREDTEXT_H
#define KVCACHE_DOCUMENT_KVCACHESTOREDTEXT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class KVCacheStoredText {
 public:
  // Values of at least this many bytes are lent from the text (see above).
  static constexpr size_t kLendFrom = size_t{64} << 10;
  // Fast: common keys through their own reader, which finds the bytes it
  // stops at in bit masks of 64 bytes at a time, made with the widest
  // vector steps the processor has (AVX2 where it has them); Vector16: the
  // masks made 16 bytes a step (SSE2); Portable: one byte at a time, as
  // builds for processors without SSE2 make them; General: every element
  // through the general reader.  All accept the same texts and answer alike.
  enum class Reading { Fast, Vector16, Portable, General };
  // How the masks are made (see Reading).
  enum class Masks : uint8_t { Bytes, Sse2, Avx2 };
  // Takes the unsealed text of a store file; values of lendFrom bytes and
  // more that need no decoding are lent from it.
  explicit KVCacheStoredText(std::string text, size_t lendFrom = kLendFrom,
                             Reading reading = Reading::Fast);
  KVCacheStoredText(const KVCacheStoredText&) = delete;
  KVCacheStoredText& operator=(const KVCacheStoredText&) = delete;

  // Scans the text once; true when it is in the form described above.  Only
  // after a true result may the lookups below be used.  May throw
  // std::bad_alloc.
  bool scan();
  // The same check, for a caller that wants only addNodeIds (the listing).
  // Accepts exactly the texts scan() accepts.
  bool scanNodeIds();

  // True when a document loaded from this text would be used as it is: the
  // meta node holds "VERSION" (any version but 1, which would be upgraded)
  // and a "TimeStamp" of digits only.  Requires an accepted scan.
  bool loadsUnchanged();

  enum class Lookup { Found, NoNode, NoKey };
  // The value of key in the first node with id node; *outValue is set only
  // for Found.  May throw std::bad_alloc.
  Lookup value(const char* node, const char* key, const char** outValue);
  // The ids of the keys of the first node with id node, in document order;
  // false when there is no such node.  May throw std::bad_alloc.
  bool keyIds(const char* node, std::vector<std::string_view>& ids);
  // Adds the id of every node.  May throw std::bad_alloc.
  void addNodeIds(std::set<std::string>& ids) const;

  // True when TinyXML, parsing the text and printing the tree in the stored
  // form, gives the text back byte for byte: every text and attribute value
  // is escaped exactly as the printer escapes it, no text is only white
  // space, and every element without children is written "<name ... />".
  // Requires an accepted scan; the first call makes a second pass.
  bool printsAsIs();

  // What the commit's merge writes when it applies, to a document parsed
  // from this text, plain values set in the node subdomain (values, keys in
  // ascending byte order) and the time stamp now -- computed by splicing the
  // text instead of parsing and printing it.  False (out unchanged) unless
  // the text prints as it is, loads unchanged, subdomain is not the meta
  // node, and no key to set holds elements.  May throw std::bad_alloc.
  // (In KVCacheStoredTextMerge.cpp.)
  bool mergedWith(const char* subdomain,
                  const std::map<std::string, std::string, std::less<>>& values, long long now,
                  std::string& out);
  // The same, also giving in *snapshot the stored text of out, accepted:
  // what scanning a KVCacheStoredText of out would give (null when that scan
  // refuses it), made from this text's records and a scan of only the bytes
  // the merge wrote, with printsAsIs known.
  bool mergedWith(const char* subdomain,
                  const std::map<std::string, std::string, std::less<>>& values, long long now,
                  std::string& out, std::unique_ptr<KVCacheStoredText>* snapshot);

  struct Edit;  // one change of a merge (in KVCacheStoredTextMerge.cpp)

  // The text as it was given (also after values were lent from it).
  const std::string& text() const;

 private:
  enum class Content : uint8_t { Empty, Text, Elements };
  struct Key {
    std::string_view id;
    std::string_view name;  // the element's name
    size_t valueBegin = 0;  // the raw text of a Text key
    size_t valueLength = 0;
    size_t closeAt = 0;       // where " />" or the end tag begins
    size_t contentBegin = 0;  // a Text key's content, with a CDATA section's markup
    bool emptyForm = false;   // written "<name ... />"
    bool cdata = false;       // the text is a CDATA section
    Content content = Content::Empty;
    int32_t answer = -1;  // index into m_answers once decoded
  };
  struct Node {
    std::string_view id;
    std::string_view name;
    size_t closeAt = 0;
    bool emptyForm = false;
    size_t firstSpot = 0;  // its keys: m_spots[firstSpot, firstSpot + keyCount)
    size_t keyCount = 0;
    // Built once a node has been asked for more than one key: id to spot.
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> keyIndex;
    unsigned lookups = 0;
  };

  // What the scan keeps of a key: its id (decoded) and where it starts.
  struct Spot {
    const char* id;
    uint32_t idLength;
    uint32_t start;       // its '<' (texts are below 4 GiB: the store refuses more)
    int32_t record = -1;  // index into m_keys once read
  };

  bool scanRecording();
  // The snapshot of mergedWith: merged is this text with edits applied.
  std::unique_ptr<KVCacheStoredText> snapshotAfter(const std::string& merged,
                                                   const std::vector<Edit>& edits);
  // The records of this text (before's text with edits applied) from
  // before's; false when a piece cannot be followed this way.
  bool recordsAfter(const KVCacheStoredText& before, const std::vector<Edit>& edits);
  // Where a key's element starts ('<') in the text.
  size_t startOf(const Key& key) const;
  const char* element(const char* p, int depth);
  struct CommonKey;
  // Reads the common key at p; stops finds where its id and text end.
  template <typename Stops>
  bool readCommonKey(const char* p, CommonKey& key, Stops& stops);
  // Reads common keys from p, adding their spots; returns where the first
  // key of another form, or the node's end tag, begins.
  template <Masks kMasks>
  const char* commonKeys(const char* p);
  // Records the key at p if it is in the common form.
  bool recordCommonKey(const char* p);
  void addSpot(std::string_view id, const char* start);
  // The record of a key, read from its text the first time.
  Key& keyAt(size_t spot);
  const char* attributes(const char* p, int depth, std::string_view* id);
  const char* attributeValue(const char* p, char quote, std::string_view* decoded);
  const char* text(const char* p, bool* hasReference);
  std::string_view idOf(const char* begin, const char* end, bool hasReference);

  Node* findNode(const char* id);
  // The first key of node with this id, or null.
  Key* findKey(Node& node, const char* id);
  // The value of a key: decoded into m_answers, or, for a large value that
  // needs no decoding, lent from m_text (see answer()).
  const char* answer(Key& key);
  static constexpr int32_t kLent = -2;
  // Where a Text key's content ends (after a CDATA section's "]]>").
  static size_t contentEnd(const Key& key);

  std::string m_text;
  size_t m_lendFrom;
  const char* m_end = nullptr;  // m_text's terminating NUL
  // Where a lent value's terminating NUL replaced a byte, and that byte.
  std::vector<std::pair<size_t, char>> m_lentEnds;
  // Values decoded where they stood: where, and their two lengths.
  struct DecodedValue {
    size_t begin;
    size_t rawLength;
    size_t decodedLength;
  };
  std::vector<DecodedValue> m_decodedInPlace;
  // text() once values are lent: m_text with those bytes put back.
  mutable std::unique_ptr<std::string> m_unlent;
  size_t m_rootCloseAt = 0;  // where the root's end tag begins
  int m_printsAsIs = -1;     // printsAsIs(): -1 not known yet, else 0 or 1
  Reading m_reading;
  Masks m_masks;
  bool m_recordKeys = false;  // element() records the key it reads (else its spot)
  // The start of the last common key ('<', its name, " id=\""), and the
  // end tag of its name: the next key most often begins and ends alike.
  char m_keyOpen[16] = {};
  char m_keyClose[16] = {};
  size_t m_keyOpenLength = 0;  // 0: none yet
  std::vector<Node> m_nodes;
  std::vector<Spot> m_spots;
  std::vector<Key> m_keys;
  // Decoded ids that held references, and decoded values; deques keep the
  // addresses of their elements.
  std::deque<std::string> m_decodedIds;
  std::deque<std::string> m_answers;
  std::unique_ptr<std::unordered_map<std::string_view, size_t>> m_nodeIndex;
  unsigned m_nodeLookups = 0;
  // The attribute names of the element being scanned.
  std::vector<std::string_view> m_attributeNames;
};

#endif  // KVCACHE_DOCUMENT_KVCACHESTOREDTEXT_H
