// Exit statuses, output, failure lines and the log sink of the kvcache tool.
//
// Every failure of a command is reported on stderr as one line that names
// the operation, the subdomain and key (when there are any), the library
// status in hexadecimal and its meaning, and then what the library said of
// the call that failed (KVCacheLastError): its words for a refused argument
// and the warning lines the call logged; without --verbose, the error lines
// the call logged, which name the file or folder and the system's reason,
// follow on lines of their own:
//   kvcache: cannot read 'app'/'color': status 0x30C (store file cannot be opened or locked)
//   kvcache: Couldn't open cache doc reference:/var/lib/Orlyn/KVCache/YXBw.kvc. errno:21-Is a
//   directory.
// Every name in a line is escaped by printable().
// Used from the tool's single thread only.
#ifndef KVCACHE_TOOLS_TOOLOUTPUT_H
#define KVCACHE_TOOLS_TOOLOUTPUT_H

#include <string>
#include <vector>

#include "KVCacheStatus.h"

namespace kvtool {

enum ExitCode {
  kExitOk = 0,
  kExitNotFound = 1,  // KVC_STATUS_NOT_FOUND or KVC_STATUS_NO_STORE_FILE
  kExitUsage = 2,     // the command line cannot be used
  kExitFailure = 3,   // every other failure
  kExitBadFiles = 1,  // verify found a bad store file
  kExitPartial = 1,   // dump left entries out (each named on stderr)
  kExitUnread = 1,    // list, keys, features, dump: a store file could not be read
};

// 1 for the two not-found statuses, 3 for every other nonzero status, 0 for 0.
int exitCodeFor(KVCacheStatus status);
// True for the statuses of a store file that cannot be read: the entry at
// its name cannot be used, it is damaged, held locked past the timeout, or
// could not be opened, sized or read.
bool isUnreadStatus(KVCacheStatus status);
// The name under which a listing reports a store file it could not read:
// 'SUBDOMAIN', or "the features document".
std::string unreadName(const std::string& subdomain);

// A name for an output line, safe for a terminal and one line long: bytes
// below 0x20, 0x7F, the C1 controls U+0080 to U+009F and bytes that are not
// part of well-formed UTF-8 are written as \xHH, a backslash as \\; every
// other byte passes unchanged.
std::string printable(const std::string& text);
// printable(text) in single quotes.
std::string quoted(const std::string& text);

// "0x30C" (upper-case hex digits, no padding).
std::string statusHex(KVCacheStatus status);

// True for the ids the store keeps for its own records, which no change
// may use as a subdomain: "__KVCMeta__", "__kvcps__" and "__kvc_features__".
bool isReservedSubdomain(const std::string& name);
// Reports "kvcache: 'NAME' is reserved ..." and returns kExitUsage.
int reportReserved(const std::string& name);

// Writes "kvcache: cannot OPERATION 'SUBDOMAIN'/'KEY': status 0x.. (TEXT)"
// (the subdomain and key parts only when given) and the library's words
// described above, and returns exitCodeFor (kExitUsage for a reserved
// subdomain).
int reportFailure(const std::string& operation, const std::string* subdomain,
                  const std::string* key, KVCacheStatus status);
// The same without subdomain and key: "kvcache: cannot OPERATION: status ...".
int reportFailure(const std::string& operation, KVCacheStatus status);
// reportFailure of a command that reads subdomains (list, keys, features,
// dump): kExitUnread when isUnreadStatus(status), else as reportFailure.
int reportReadFailure(const std::string& operation, const std::string* subdomain,
                      KVCacheStatus status);

// "kvcache: TEXT" on stderr; returns code.
int reportError(const std::string& text, int code);

// Standard output.  Bytes are written unchanged; finishOutput() tells
// whether all of them reached their destination.
void writeOut(const std::string& text);
void writeLine(const std::string& text);  // text and a newline
// Flushes and closes standard output.  Returns code when everything was
// written; otherwise reports "kvcache: cannot write the output: REASON"
// and returns kExitFailure.
int finishOutput(int code);

// Installs the library's logging callback.  With verbose every line goes to
// stderr as "kvcache: [LEVEL] TEXT", the text without its own level prefix
// ("ERROR:", "Warn:").  Every line is also recorded while a capture is
// running (see below).
void installLogSink(bool verbose);
bool verbose();

// Starts recording the library's log lines (dropping earlier ones).
void beginLogCapture();
// Stops recording and returns the lines recorded since beginLogCapture.
std::vector<std::string> endLogCapture();

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_TOOLOUTPUT_H
