// The plain commands of kvcache: get, set, delete, keys, list, features,
// set-feature and the version banner.  Each opens one session, reports any
// failure on stderr (ToolOutput.h) and returns the exit status.  Commands
// that change the store commit once, at the end; a failure before that
// leaves the store as it was.  The commands that only read never create
// the store: without a store folder they answer as for an empty store.
#ifndef KVCACHE_TOOLS_COMMANDS_H
#define KVCACHE_TOOLS_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ToolSession.h"

namespace kvtool {

// How keys and list print their names: one per line, escaped by
// printable(); raw, each followed by a NUL byte; or one JSON array of the
// names in the value form of ValueJson.h.
enum class ListFormat { kLines, kNull, kJson };

// Where set takes its value from.
struct ValueSource {
  const std::string* argument = nullptr;  // the VALUE argument, if given
  bool fromStdin = false;
  const std::string* file = nullptr;  // --file PATH ("-": standard input)
  bool stripNewline = false;          // drop one final "\n"
};
// Reads all of the file at path ("-": standard input) byte for byte; false
// with reason set to the system's text when it cannot be read, or when it
// holds more than limit bytes (reading stops there, so that an endless
// source such as /dev/zero ends too).
bool readWholeFile(const std::string& path, std::string& text, std::string& reason,
                   size_t limit = static_cast<size_t>(-1));

// Reads the value byte for byte; 0 or the exit status (reported).
int readValueSource(const ValueSource& source, std::string& value);

// Prints each value and a newline, in the order of keys; with json one
// object {"KEY": VALUE, ...}.  Prints nothing when any key fails.
int commandGet(const std::string& subdomain, const std::vector<std::string>& keys, bool json);
int commandSet(const std::string& subdomain, const std::string& key, const std::string& value);
// key null: the whole subdomain -- its document and its features -- goes.
int commandDelete(const std::string& subdomain, const std::string* key);
// The key ids in document order.  A subdomain with features but no keys
// has an empty list.
int commandKeys(const std::string& subdomain, ListFormat format);
// The subdomains in the library's sorted order.
int commandList(ListFormat format);
// "ID STATUS" lines in list order; a subdomain with keys but no features
// has none.
int commandFeatures(const std::string& subdomain);
int commandSetFeature(const std::string& subdomain, const std::string& featureID, int32_t status);
// The library's version banner and a newline.
int commandVersion();

// Opens the session of a command; reports a failure.  0 or the exit status.
int openSession(ToolSession& session);
// Commits and closes; reports a failure naming subdomain (and key).
int commitSession(ToolSession& session, const std::string* subdomain, const std::string* key);

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_COMMANDS_H
