// Exit statuses, failure lines and the log sink of the kvcache tool.
#include "ToolOutput.h"

#include <cstdio>

#include "api/KVCacheSessionInterface.h"

namespace kvtool {
namespace {

bool g_verbose = false;
bool g_capturing = false;
std::vector<std::string> g_captured;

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

void logSink(KVCLogLevel level, const char* message) {
  if (message == nullptr) return;
  if (g_capturing) {
    try {
      g_captured.emplace_back(message);
    } catch (...) {
      // Out of memory while logging: the line is lost, the operation goes on.
    }
  }
  if (!g_verbose) return;
  // One line per message: some library texts carry their own line breaks.
  std::string line(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "kvcache: [%s] %s\n", levelName(level), line.c_str());
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string quoted(const std::string& text) { return "'" + printable(text) + "'"; }

int exitCodeFor(KVCacheStatus status) {
  if (status == KVC_STATUS_OK) return kExitOk;
  if (status == KVC_STATUS_NOT_FOUND || status == KVC_STATUS_NO_STORE_FILE) return kExitNotFound;
  return kExitFailure;
}

std::string statusHex(KVCacheStatus status) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(status));
  return buffer;
}

int reportFailure(const std::string& operation, const std::string* subdomain,
                  const std::string* key, KVCacheStatus status) {
  std::string line = "kvcache: cannot " + operation;
  if (subdomain != nullptr) {
    line += ' ' + quoted(*subdomain);
    if (key != nullptr) line += '/' + quoted(*key);
  }
  line += ": status " + statusHex(status) + " (" + KVCacheStatusText(status) + ")\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return exitCodeFor(status);
}

int reportFailure(const std::string& operation, KVCacheStatus status) {
  return reportFailure(operation, nullptr, nullptr, status);
}

int reportError(const std::string& text, int code) {
  std::string line = "kvcache: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return code;
}

void installLogSink(bool verbose) {
  g_verbose = verbose;
  KVCacheSetLoggingMethod(logSink);
}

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
