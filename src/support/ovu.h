// Utility routines: bounded string handling, formatting, file-system tests
// and the location of the maker's machine-wide folder.  Stateless (apart
// from the process-wide folder override) and callable from any thread.
// They log nothing.
#ifndef KVCACHE_SUPPORT_OVU_H
#define KVCACHE_SUPPORT_OVU_H

#include <cstdarg>
#include <cstddef>

extern "C" {

// Results of ovu_isEmptyStr.
extern const int kOVU_STR_IS_EMPTY;      // 1
extern const int kOVU_STR_IS_NOT_EMPTY;  // 0
extern const int kOVU_STR_IS_ERROR;      // -1

// Paths handled by the folder routines fit in this many bytes with the NUL.
enum { kOVU_PATH_MAX = 1024 };

int ovu_isEmptyStr(const char* text);

// The machine-wide application-support folder, created if missing.  Returns
// buffer (at least kOVU_PATH_MAX bytes), or null.
char* ovu_common_files_dir(char* buffer);
// ovu_common_files_dir + "/Orlyn", created (mode 0755 less umask) if missing.
char* ovu_orlyn_common_files_dir(char* buffer);
// Replaces the machine-wide folder for the whole process.  Call before any
// session is created; null restores the platform's folder.  Internal: not
// exported from the shared library.
void ovu_set_common_files_dir(const char* dir);

char* ovu_strncat(char* destination, size_t size, const char* source, size_t count);
int ovu_exists(const char* path);
int ovu_is_readable(const char* path);
int ovu_is_writable(const char* path);
int ovu_mkdir(const char* path);
int ovu_unlink(const char* path);
int ovu_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int ovu_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
char* ovu_strdup(const char* text);

}  // extern "C"

// True when text, which must not be null, is "" (ovu_isEmptyStr answers for
// a null text too).
inline bool ovu_isEmpty(const char* text) { return text[0] == '\0'; }

#endif  // KVCACHE_SUPPORT_OVU_H
