// The JSON form of a stored value.
//
// Values are byte strings without NUL bytes.  A value that is valid UTF-8
// is written as a JSON string.  Any other value is written as an object
// with the single member "base64" holding the standard Base64 (RFC 4648,
// with padding) of its bytes:
//   "plain text"           {"base64": "/w=="}  (the one byte 0xFF)
// Typed-record objects never have a member named "base64", so an object
// whose only member is "base64" is always a byte value.  Stateless.
#ifndef KVCACHE_TOOLS_VALUEJSON_H
#define KVCACHE_TOOLS_VALUEJSON_H

#include <nlohmann/json.hpp>
#include <string>

namespace kvtool {

// Objects keep their members in document order.
using Json = nlohmann::ordered_json;

constexpr const char kByteValueMember[] = "base64";

// The length of the well-formed UTF-8 sequence that starts at text[i]
// (1 for an ASCII byte), or 0 when none starts there.
size_t utf8SequenceLength(const std::string& text, size_t i);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) -- exactly the strings a JSON text can carry.
bool isValidUtf8(const std::string& text);

std::string base64Encode(const std::string& bytes);
// Strict decoding: length a multiple of 4, only the standard alphabet,
// padding only at the end, unused bits zero.  False on anything else.
bool base64Decode(const std::string& text, std::string& bytes);

// The JSON form of a value (see above).
Json valueToJson(const std::string& bytes);
// True for an object whose only member is "base64".
bool isByteValueObject(const Json& json);
// Reads a value from its JSON form; false with error set when json is
// neither form, the Base64 does not decode, or the value holds a NUL byte.
bool valueFromJson(const Json& json, std::string& bytes, std::string& error);

// The JSON text of json for output: as Json::dump, but DEL and the C1
// controls U+0080 to U+009F inside strings are written as \u escapes, so
// that the text is safe for a terminal (dump already escapes the bytes
// below 0x20).  indent as for Json::dump.
std::string outputText(const Json& json, int indent = -1);

// Names -- subdomains, key ids and feature ids -- as JSON member names.  A
// name is itself when it is valid UTF-8; otherwise, and wherever a name
// must not be read as one of the record keys, it takes the escaped form
//   "\u0000base64:" + Base64 of its bytes        ("\u0000base64:/w==")
// A stored name never holds a NUL byte, so no name reads as this form.
// An escaped key always names a plain value.
std::string nameToMember(const std::string& name);  // escaped only when needed
std::string escapedName(const std::string& name);   // always escaped
bool isEscapedName(const std::string& member);
// Reads a member name back; false with error set for an escaped form that
// does not decode, decodes to nothing, or holds a NUL byte, and for a plain
// name that is empty or holds a NUL byte.
bool nameFromMember(const std::string& member, std::string& name, std::string& error);

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_VALUEJSON_H
