// The JSON form of a stored value.
#include "ValueJson.h"

#include <cstdio>

namespace kvtool {
namespace {

// A character's position is the six-bit number it stands for, so sextet() must stay the exact
// inverse of this order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' gives -1 like any other foreign character, which is how base64Decode refuses padding in a
// wrong place.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

// The first byte fixes the length and the range of the second byte, and that range is what shuts
// out overlong forms: E0 80 80 fails because 0x80 is below 0xA0. C0, C1 and F5 to FF start
// nothing.
size_t utf8SequenceLength(const std::string& text, size_t i) {
  const size_t n = text.size();
  if (i >= n) return 0;
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (inRange(c, 0xC2, 0xDF)) {
    length = 2;
  } else if (c == 0xE0) {
    length = 3, low = 0xA0;
  } else if (inRange(c, 0xE1, 0xEC) || c == 0xEE || c == 0xEF) {
    length = 3;
  } else if (c == 0xED) {
    length = 3, high = 0x9F;  // no UTF-16 surrogates
  } else if (c == 0xF0) {
    length = 4, low = 0x90;
  } else if (inRange(c, 0xF1, 0xF3)) {
    length = 4;
  } else if (c == 0xF4) {
    length = 4, high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below; the subtraction cannot wrap because i < n here.
  if (n - i < length) return 0;
  if (!inRange(static_cast<unsigned char>(text[i + 1]), low, high)) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (!inRange(static_cast<unsigned char>(text[i + k]), 0x80, 0xBF)) return 0;
  }
  return length;
}

bool isValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = utf8SequenceLength(text, i);
    // Without this return a length of 0 would keep i in place and loop forever.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero: 0xFF gives v = 0xFF0000, whose top sextets are 63 and 48,
    // hence "/w==".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Empty text decodes to no bytes and succeeds. After a false return, bytes may still hold the
// groups decoded before the bad one.
bool base64Decode(const std::string& text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    // Only the last group may be padded. In "ab=c" the final character is not '=', so padding
    // stays 0 and sextet() refuses the '='.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      int s = 0;
      if (k < 4 - padding) {
        s = sextet(text[i + k]);
        if (s < 0) return false;
      }
      // Padded places shift in zeros, so the first byte always lies at bits 16 to 23. "/w==" gives
      // 0xFF0000 and passes the check below; "/x==" gives 0xFF1000 and is refused.
      v = (v << 6) | static_cast<unsigned>(s);
    }
    // Bits that the padding leaves unused must be zero (canonical form).
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) return false;
    bytes += static_cast<char>((v >> 16) & 0xFF);
    if (padding < 2) bytes += static_cast<char>((v >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(v & 0xFF);
  }
  return true;
}

Json valueToJson(const std::string& bytes) {
  if (isValidUtf8(bytes)) return Json(bytes);
  Json object = Json::object();
  object[kByteValueMember] = base64Encode(bytes);
  return object;
}

bool isByteValueObject(const Json& json) {
  return json.is_object() && json.size() == 1 && json.contains(kByteValueMember);
}

bool valueFromJson(const Json& json, std::string& bytes, std::string& error) {
  if (json.is_string()) {
    bytes = json.get<std::string>();
  } else if (isByteValueObject(json)) {
    // The const operator[] requires the member to exist, which isByteValueObject has just
    // established.
    const Json& encoded = json[kByteValueMember];
    if (!encoded.is_string() || !base64Decode(encoded.get<std::string>(), bytes)) {
      error = "the \"base64\" member is not valid Base64 text";
      return false;
    }
  } else {
    error = "a value must be a string or an object {\"base64\": \"...\"}";
    return false;
  }
  if (bytes.find('\0') != std::string::npos) {
    error = "a value cannot contain a NUL byte";
    return false;
  }
  return true;
}

namespace {
const std::string& escapePrefix() {
  // The explicit length is needed because the literal begins with a NUL; without it the prefix
  // would be empty.
  static const std::string prefix("\0base64:", 8);
  return prefix;
}
}  // namespace

std::string outputText(const Json& json, int indent) {
  const std::string text = json.dump(indent);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The text is valid UTF-8 and these bytes occur only inside strings.
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x",
                    static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])));
      out += escape;
      // Skips the second byte, which the escape already covers.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string escapedName(const std::string& name) { return escapePrefix() + base64Encode(name); }

std::string nameToMember(const std::string& name) {
  return isValidUtf8(name) ? name : escapedName(name);
}

// Looks at the first byte only, so a member with a NUL and some other prefix is refused by
// nameFromMember instead of passing as a plain name.
bool isEscapedName(const std::string& member) { return !member.empty() && member[0] == '\0'; }

bool nameFromMember(const std::string& member, std::string& name, std::string& error) {
  if (isEscapedName(member)) {
    if (member.compare(0, escapePrefix().size(), escapePrefix()) != 0 ||
        !base64Decode(member.substr(escapePrefix().size()), name)) {
      error = "a name that begins with \"\\u0000\" must be \"\\u0000base64:\" and Base64";
      // Drops what base64Decode may have stored before it failed.
      name.clear();
      return false;
    }
  } else {
    name = member;
  }
  // Serves both branches: the bare prefix decodes successfully to an empty name and is refused
  // only here.
  if (name.empty() || name.find('\0') != std::string::npos) {
    error = "a name must be non-empty and without NUL bytes";
    return false;
  }
  return true;
}

}  // namespace kvtool
