// Exit statuses, output, failure lines and the log sink of the kvcache tool.
#include "ToolOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ValueJson.h"
#include "api/KVCacheCallReport.h"
#include "api/KVCacheSessionInterface.h"

namespace kvtool {
namespace {

bool g_verbose = false;
bool g_capturing = false;
std::vector<std::string> g_captured;
// errno of the first write to standard output that failed; -1 before any.
int g_writeError = -1;

const char* levelName(KVCLogLevel level) {
  switch (level) {
    case KVC_LOG_ERROR:
      return "error";
    case KVC_LOG_WARNING:
      return "warning";
    case KVC_LOG_INFO:
      return "info";
  }
  return "log";
}

// The text without the level prefix the library puts in front of it.
std::string withoutLevel(const std::string& text) {
  for (const char* prefix : {"ERROR:", "Warn:"}) {
    const size_t length = std::strlen(prefix);
    if (text.compare(0, length, prefix) == 0) return text.substr(length);
  }
  return text;
}

void logSink(KVCLogLevel level, const char* message) {
  if (message == nullptr) return;
  try {
    if (g_capturing) g_captured.emplace_back(message);
    if (!g_verbose) return;
    std::string line = printable(withoutLevel(message));
    line = "kvcache: [" + std::string(levelName(level)) + "] " + line + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // Out of memory while logging: the line is lost, the operation goes on.
  }
}

void writeError(const std::string& text) {
  std::string line = "kvcache: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// After a failure with status, what the library said of the call that
// failed with it (KVCacheLastError, in parts): its own words for a refused
// argument and the warning lines the call logged, which say what was wrong
// with the request, end the failure line; the error lines, which name the
// file or folder and the system's reason, follow on lines of their own
// (verbose has shown every logged line already).  The thread's last error
// is forgotten, so that it is said once.
void writeFailure(const std::string& line, KVCacheStatus status) {
  const kvc_api::LastError& last = kvc_api::threadLastError();
  std::string first = line;
  std::vector<std::string> after;
  if (last.status == status) {
    std::vector<std::string> words;
    if (!last.ownWords.empty()) words.push_back(last.ownWords);
    if (!g_verbose) {
      for (const KVCacheLogCapture::Line& logged : last.lines)
        (logged.level == KVC_LOG_ERROR ? after : words).push_back(printable(logged.text));
      if (last.dropped != 0)
        after.push_back("and " + std::to_string(last.dropped) + " more lines (see --verbose)");
    }
    for (size_t i = 0; i < words.size(); ++i) first += (i == 0 ? ": " : "; ") + words[i];
  }
  kvc_api::clearThreadLastError();
  writeError(first);
  for (const std::string& text : after) writeError(text);
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = utf8SequenceLength(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (c == '\\') {
      out += "\\\\";
    } else if (length == 0 || c < 0x20 || c == 0x7F || c1) {
      const size_t count = length == 0 ? 1 : length;
      for (size_t k = 0; k < count; ++k) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(text[i + k])));
        out += escape;
      }
      i += count;
      continue;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string quoted(const std::string& text) { return "'" + printable(text) + "'"; }

int exitCodeFor(KVCacheStatus status) {
  if (status == KVC_STATUS_OK) return kExitOk;
  if (status == KVC_STATUS_NOT_FOUND || status == KVC_STATUS_NO_STORE_FILE) return kExitNotFound;
  return kExitFailure;
}

bool isUnreadStatus(KVCacheStatus status) {
  return status == KVC_STATUS_OPEN_OR_LOCK_FAILED || status == KVC_STATUS_UNREADABLE ||
         status == KVC_STATUS_DAMAGED_DOCUMENT || status == KVC_STATUS_READ_FAILED ||
         status == KVC_STATUS_SIZE_UNKNOWN || status == KVC_STATUS_READ_NO_MEMORY;
}

std::string unreadName(const std::string& subdomain) {
  return subdomain == "__kvc_features__" ? std::string("the features document") : quoted(subdomain);
}

std::string statusHex(KVCacheStatus status) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(status));
  return buffer;
}

bool isReservedSubdomain(const std::string& name) {
  return name == "__KVCMeta__" || name == "__kvcps__" || name == "__kvc_features__";
}

int reportReserved(const std::string& name) {
  writeError(quoted(name) +
             " is reserved for the store's own records and cannot be used as a subdomain");
  return kExitUsage;
}

int reportFailure(const std::string& operation, const std::string* subdomain,
                  const std::string* key, KVCacheStatus status) {
  if (status == KVC_STATUS_INVALID_ARGUMENT && subdomain != nullptr &&
      isReservedSubdomain(*subdomain)) {
    kvc_api::clearThreadLastError();
    return reportReserved(*subdomain);
  }
  std::string line = "cannot " + operation;
  if (subdomain != nullptr) {
    line += ' ' + quoted(*subdomain);
    if (key != nullptr) line += '/' + quoted(*key);
  }
  line += ": status " + statusHex(status) + " (" + KVCacheStatusText(status) + ")";
  writeFailure(line, status);
  return exitCodeFor(status);
}

int reportFailure(const std::string& operation, KVCacheStatus status) {
  return reportFailure(operation, nullptr, nullptr, status);
}

int reportReadFailure(const std::string& operation, const std::string* subdomain,
                      KVCacheStatus status) {
  const int code = reportFailure(operation, subdomain, nullptr, status);
  return isUnreadStatus(status) ? kExitUnread : code;
}

int reportError(const std::string& text, int code) {
  writeError(text);
  return code;
}

void writeOut(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && g_writeError < 0) {
    g_writeError = errno;
  }
}

void writeLine(const std::string& text) { writeOut(text + "\n"); }

int finishOutput(int code) {
  bool failed = g_writeError >= 0;
  int error = failed ? g_writeError : 0;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    if (!failed) error = errno;
    failed = true;
  }
  errno = 0;
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed) return code;
  writeError(std::string("cannot write the output: ") +
             (error != 0 ? std::strerror(error) : "write error"));
  return kExitFailure;
}

void installLogSink(bool verbose) {
  g_verbose = verbose;
  KVCacheSetLoggingMethod(logSink);
}

bool verbose() { return g_verbose; }

void beginLogCapture() {
  g_captured.clear();
  g_capturing = true;
}

std::vector<std::string> endLogCapture() {
  g_capturing = false;
  std::vector<std::string> lines;
  lines.swap(g_captured);
  return lines;
}

}  // namespace kvtool
