// The ovu_ utility routines.  File-system work goes through the platform
// layer; nothing here logs or keeps state of its own.
#include "support/ovu.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/PlatformPaths.h"

extern "C" {

// Builds strings within fixed bounds, formats text and answers path questions for C callers. The
// folder lookup chains the other routines: the base path goes into the caller's buffer,
// ovu_strncat extends it, and ovu_exists decides whether ovu_mkdir has to run. The path tests turn
// the platform's answer into 1 or 0, while ovu_mkdir and ovu_unlink pass its result on unchanged.
const int kOVU_STR_IS_EMPTY = 1;
const int kOVU_STR_IS_NOT_EMPTY = 0;
const int kOVU_STR_IS_ERROR = -1;

namespace {
constexpr unsigned kOvuFolderMode = 0755;
constexpr const char* kOrlynFolderName = "Orlyn";
}  // namespace

// A null text gives -1, which also counts as true in C, so callers must compare with the
// constants.
int ovu_isEmptyStr(const char* text) {
  if (text == nullptr) return kOVU_STR_IS_ERROR;
  return text[0] == '\0' ? kOVU_STR_IS_EMPTY : kOVU_STR_IS_NOT_EMPTY;
}

char* ovu_common_files_dir(char* buffer) {
  if (buffer == nullptr) return nullptr;
  return kvc_platform::commonFilesDir(buffer, kOVU_PATH_MAX) ? buffer : nullptr;
}

char* ovu_orlyn_common_files_dir(char* buffer) {
  if (ovu_common_files_dir(buffer) == nullptr) return nullptr;
  // A path that cannot hold "/Orlyn" whole would name some other folder
  // (a cut-off prefix of it); refuse it instead of creating that folder.
  if (std::strlen(buffer) + 1 + std::strlen(kOrlynFolderName) + 1 > kOVU_PATH_MAX) {
    // The longest base that passes is 1017 bytes: 1017 + 1 + 5 + 1 = 1024. A refused one is
    // emptied, so no bare base path stays behind in the buffer.
    buffer[0] = '\0';
    return nullptr;
  }
  ovu_strncat(buffer, kOVU_PATH_MAX, "/", 1);
  ovu_strncat(buffer, kOVU_PATH_MAX, kOrlynFolderName, std::strlen(kOrlynFolderName));
  if (ovu_exists(buffer)) return buffer;
  return ovu_mkdir(buffer) == 0 ? buffer : nullptr;
}

void ovu_set_common_files_dir(const char* dir) { kvc_platform::setCommonFilesDirOverride(dir); }

// Here size is the whole buffer, not the space left. With size 8, "abc" in place and "defghij" to
// add, room is 4, so "defg" is copied and the NUL lands in byte 7.
char* ovu_strncat(char* destination, size_t size, const char* source, size_t count) {
  if (destination == nullptr || size == 0) return destination;
  size_t length = strnlen(destination, size);
  if (length >= size) {  // not terminated within size: end it at the last byte
    destination[size - 1] = '\0';
    return destination;
  }
  if (source == nullptr) return destination;
  size_t room = size - length - 1;
  size_t take = count < room ? count : room;
  size_t copied = 0;
  while (copied < take && source[copied] != '\0') {
    destination[length + copied] = source[copied];
    ++copied;
  }
  destination[length + copied] = '\0';
  return destination;
}

int ovu_exists(const char* path) { return kvc_platform::pathExists(path) ? 1 : 0; }

int ovu_is_readable(const char* path) { return kvc_platform::pathReadable(path) ? 1 : 0; }

int ovu_is_writable(const char* path) { return kvc_platform::pathWritable(path) ? 1 : 0; }

int ovu_mkdir(const char* path) { return kvc_platform::makeDirectory(path, kOvuFolderMode); }

int ovu_unlink(const char* path) { return kvc_platform::removeFile(path); }

int ovu_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = ovu_vsnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

int ovu_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (format == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return -1;
  }
  // With size 0 nothing is written and the result is the length the text needs, without the NUL.
  if (buffer == nullptr) size = 0;  // measure only
  return std::vsnprintf(buffer, size, format, args);
}

// The copy comes from malloc, so the caller releases it with free.
char* ovu_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length + 1);
  return copy;
}

}  // extern "C"
