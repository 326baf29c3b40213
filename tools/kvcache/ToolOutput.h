// Exit statuses, failure lines and the log sink of the kvcache tool.
//
// Every failure of a command is reported as exactly one line on stderr that
// names the operation, the subdomain and key (when there are any), the
// library status in hexadecimal and its meaning:
//   kvcache: cannot read 'app'/'color': status 0x207 (not found)
// Used from the tool's single thread only.
#ifndef KVCACHE_TOOLS_TOOLOUTPUT_H
#define KVCACHE_TOOLS_TOOLOUTPUT_H

#include <string>
#include <vector>

#include "KVCacheStatus.h"

namespace kvtool {

enum ExitCode {
  kExitOk = 0,
  kExitNotFound = 1,  // 0x207 or 0x301
  kExitUsage = 2,     // the command line cannot be used
  kExitFailure = 3,   // every other failure
  kExitBadFiles = 1,  // verify found a bad store file
};

// 1 for the two not-found statuses, 3 for every other nonzero status, 0 for 0.
int exitCodeFor(KVCacheStatus status);

// A name for an output line: control bytes are written as \xHH so that the
// line stays one line; every other byte passes unchanged.
std::string printable(const std::string& text);
// printable(text) in single quotes.
std::string quoted(const std::string& text);

// "0x30C" (upper-case hex digits, no padding).
std::string statusHex(KVCacheStatus status);

// Writes "kvcache: cannot OPERATION 'SUBDOMAIN'/'KEY': status 0x.. (TEXT)"
// (the subdomain and key parts only when given) and returns exitCodeFor.
int reportFailure(const std::string& operation, const std::string* subdomain,
                  const std::string* key, KVCacheStatus status);
// The same without subdomain and key: "kvcache: cannot OPERATION: status ...".
int reportFailure(const std::string& operation, KVCacheStatus status);
// "kvcache: TEXT" on stderr; returns code.
int reportError(const std::string& text, int code);

// Installs the library's logging callback.  With verbose every line goes to
// stderr as "kvcache: [LEVEL] TEXT".  Lines are also recorded while a
// capture is running (see below), verbose or not.
void installLogSink(bool verbose);

// Starts recording the library's log lines (dropping earlier ones).
void beginLogCapture();
// Stops recording and returns the lines recorded since beginLogCapture.
std::vector<std::string> endLogCapture();

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_TOOLOUTPUT_H
