// The words of a failed call: every function of the session interface runs
// inside a CallReport, which captures the error and warning lines the call
// logs (support/KVCacheLog.h) and, when the call fails, makes them into one
// text naming the function, its subdomain and key, the status and what went
// wrong -- the files and system errors from the lines, and the call's own
// words for an argument it refused:
//
//   KVCacheSetValue(subdomain 'app', key 'color'): status 0x4 (invalid
//   argument or session handle): value is empty; Invalid argument value is
//   empty.
//
// Values never appear in a text, only their names.  The text becomes the
// calling thread's last error and, for a call on a live session, the
// session's (KVCacheLastError in KVCache.h).  A successful call changes
// neither.  A CallReport lives on the stack of the calling thread.
#ifndef KVCACHE_API_CALL_REPORT_H
#define KVCACHE_API_CALL_REPORT_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "KVCacheStatus.h"
#include "support/KVCacheLog.h"

class KVCache;

namespace kvc_api {

// One argument that a call names in its text or checks in its own words.
struct CallArgument {
  enum class Kind {
    Text,          // a name that must be non-empty: shown, "is null", "is empty"
    OptionalText,  // a name that may be empty or null: shown
    Secret,        // a text that must be non-empty but is never shown (a value)
    Pointer,       // a required pointer: "is null"
  };
  const char* name;
  const void* pointer;
  Kind kind;
};

inline CallArgument text(const char* name, const char* value) {
  return {name, value, CallArgument::Kind::Text};
}
inline CallArgument optionalText(const char* name, const char* value) {
  return {name, value, CallArgument::Kind::OptionalText};
}
inline CallArgument secret(const char* name, const char* value) {
  return {name, value, CallArgument::Kind::Secret};
}
inline CallArgument pointer(const char* name, const void* value) {
  return {name, value, CallArgument::Kind::Pointer};
}

class CallReport {
 public:
  static constexpr size_t kMaxArguments = 4;

  // function: the public name ("KVCacheGetValue"), static text.  The
  // arguments' texts are read only when the call fails, before it returns.
  explicit CallReport(const char* function, std::initializer_list<CallArgument> arguments = {});
  CallReport(const CallReport&) = delete;
  CallReport& operator=(const CallReport&) = delete;

  // Returns status; a failure becomes the thread's last error and, when
  // session is given, the session's.  words: the call's own words for the
  // failure, in place of those the argument checks would find.
  KVCacheStatus finish(KVCacheStatus status, KVCache* session = nullptr,
                       const char* words = nullptr) noexcept;
  // A handle that is not a live session: 4, described for the thread only
  // (the handle is not looked at beyond the check that refused it).
  KVCacheStatus badHandle(const void* handle) noexcept;

 private:
  std::string ownWords(KVCacheStatus status) const;
  std::string compose(KVCacheStatus status, const std::string& words) const;

  const char* m_function;
  CallArgument m_arguments[kMaxArguments];
  size_t m_count = 0;
  KVCacheLogCapture m_capture;
};

// The calling thread's last failure, in parts, for the kvcache tool, which
// prints them on lines of their own.
struct LastError {
  KVCacheStatus status = 0;
  std::string ownWords;                        // "" when the call had none
  std::vector<KVCacheLogCapture::Line> lines;  // the error and warning lines it logged
  size_t dropped = 0;                          // lines beyond those kept
  std::string text;                            // the whole text KVCacheLastError gives
};
const LastError& threadLastError();
// Forgets the thread's last failure (KVCacheLastError(NULL) gives "").
void clearThreadLastError();

}  // namespace kvc_api

#endif  // KVCACHE_API_CALL_REPORT_H
