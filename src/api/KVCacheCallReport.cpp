// CallReport: the text of a failed call, and KVCacheLastError.
#include "api/KVCacheCallReport.h"

#include <cstdio>
#include <new>

#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"

namespace kvc_api {
namespace {

// A name shown in a text is cut after this many bytes.
constexpr size_t kMaxShownName = 200;
const char kNoMemory[] = "out of memory while describing the failure";

thread_local LastError t_lastError;
// Set when the thread's text could not be made: KVCacheLastError(NULL) then
// gives kNoMemory.
thread_local bool t_lastErrorLost = false;

// 'name', with bytes below 0x20, 0x7F, a quote and a backslash escaped so
// that the text stays one readable line.
std::string quoted(const char* name) {
  std::string out = "'";
  size_t shown = 0;
  for (const char* c = name; *c != '\0'; ++c, ++shown) {
    if (shown == kMaxShownName) {
      out += "...";
      break;
    }
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
      out += escape;
    } else {
      if (byte == '\'' || byte == '\\') out += '\\';
      out += *c;
    }
  }
  return out + "'";
}

std::string hex(KVCacheStatus status) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(status));
  return buffer;
}

}  // namespace

CallReport::CallReport(const char* function, std::initializer_list<CallArgument> arguments)
    : m_function(function) {
  for (const CallArgument& argument : arguments)
    if (m_count < kMaxArguments) m_arguments[m_count++] = argument;
}

// The call's own words for an argument refused by the checks every
// function makes first: a null required pointer (KVC_STATUS_NULL_ARGUMENT),
// an empty text (KVC_STATUS_INVALID_ARGUMENT).
std::string CallReport::ownWords(KVCacheStatus status) const {
  for (size_t i = 0; i < m_count; ++i) {
    const CallArgument& argument = m_arguments[i];
    const bool required = argument.kind != CallArgument::Kind::OptionalText;
    if (status == KVC_STATUS_NULL_ARGUMENT && required && argument.pointer == nullptr)
      return std::string(argument.name) + " is null";
  }
  if (status != KVC_STATUS_INVALID_ARGUMENT) return std::string();
  for (size_t i = 0; i < m_count; ++i) {
    const CallArgument& argument = m_arguments[i];
    if (argument.kind != CallArgument::Kind::Text && argument.kind != CallArgument::Kind::Secret)
      continue;
    const char* text = static_cast<const char*>(argument.pointer);
    if (text != nullptr && text[0] == '\0') return std::string(argument.name) + " is empty";
  }
  return std::string();
}

std::string CallReport::compose(KVCacheStatus status, const std::string& words) const {
  std::string text = m_function;
  std::string shown;
  for (size_t i = 0; i < m_count; ++i) {
    const CallArgument& argument = m_arguments[i];
    if (argument.kind != CallArgument::Kind::Text &&
        argument.kind != CallArgument::Kind::OptionalText)
      continue;
    const char* value = static_cast<const char*>(argument.pointer);
    if (!shown.empty()) shown += ", ";
    shown += std::string(argument.name) + ' ' + (value != nullptr ? quoted(value) : "null");
  }
  if (!shown.empty()) text += '(' + shown + ')';
  text += ": status " + hex(status) + " (" + KVCacheStatusText(status) + ")";
  std::string reasons = words;
  for (const KVCacheLogCapture::Line& line : m_capture.lines()) {
    if (!reasons.empty()) reasons += "; ";
    reasons += line.text;
  }
  if (m_capture.dropped() != 0) {
    reasons += "; and " + std::to_string(m_capture.dropped()) + " more lines in the log";
  }
  if (!reasons.empty()) text += ": " + reasons;
  return text;
}

KVCacheStatus CallReport::finish(KVCacheStatus status, KVCache* session,
                                 const char* words) noexcept {
  if (status == KVC_STATUS_OK) return status;
  try {
    LastError& last = t_lastError;
    last.status = status;
    last.ownWords = words != nullptr ? std::string(words) : ownWords(status);
    last.lines = m_capture.lines();
    last.dropped = m_capture.dropped();
    last.text = compose(status, last.ownWords);
    t_lastErrorLost = false;
    if (session != nullptr) session->lastError() = last.text;
  } catch (const std::bad_alloc&) {
    t_lastErrorLost = true;
    if (session != nullptr) session->lastError().clear();
  }
  return status;
}

KVCacheStatus CallReport::badHandle(const void* handle) noexcept {
  m_count = 0;  // the other arguments are not looked at
  try {
    LastError& last = t_lastError;
    last.status = KVC_STATUS_INVALID_ARGUMENT;
    last.ownWords = handle == nullptr ? "the session handle is null"
                                      : "the session handle is not an open session";
    last.lines.clear();
    last.dropped = 0;
    last.text = compose(last.status, last.ownWords);
    t_lastErrorLost = false;
  } catch (const std::bad_alloc&) {
    t_lastErrorLost = true;
  }
  return KVC_STATUS_INVALID_ARGUMENT;
}

const LastError& threadLastError() { return t_lastError; }

void clearThreadLastError() {
  t_lastError = LastError();
  t_lastErrorLost = false;
}

}  // namespace kvc_api

extern "C" const char* KVCacheLastError(KVCacheSessionRef session) {
  {
    // Read inside a Call, so that another thread's failing call never
    // rewrites the text while it is looked up; a session the Call refuses
    // (inherited across fork(), or inside a call on this thread) gives the
    // thread's text.
    KVCache::Call serial(session);
    if (serial.status() == KVC_STATUS_OK) return session->lastError().c_str();
  }
  if (kvc_api::t_lastErrorLost) return kvc_api::kNoMemory;
  return kvc_api::t_lastError.text.c_str();
}
