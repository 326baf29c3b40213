// The plain commands of kvcache: get, set, delete, keys, list, features,
// set-feature and the version banner.  Each opens one session, reports any
// failure as one line on stderr (ToolOutput.h) and returns the exit status.
// Commands that change the store commit once, at the end; a failure before
// that leaves the store as it was.
#ifndef KVCACHE_TOOLS_COMMANDS_H
#define KVCACHE_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>

#include "ToolSession.h"

namespace kvtool {

// Prints the value and a newline; the value's bytes are written unchanged.
int commandGet(const std::string& subdomain, const std::string& key);
int commandSet(const std::string& subdomain, const std::string& key, const std::string& value);
// key null: the whole subdomain -- its document and its features -- goes.
int commandDelete(const std::string& subdomain, const std::string* key);
// One key id per line, in document order.
int commandKeys(const std::string& subdomain);
// One subdomain per line, in the library's sorted order.
int commandList();
// "ID STATUS" lines in list order.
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
