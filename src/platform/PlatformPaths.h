// Platform layer: the machine-wide folder and path-level file tests.
// Every function returns the platform's result without logging; errno stays
// set where the function says so.
#ifndef KVCACHE_PLATFORM_PLATFORMPATHS_H
#define KVCACHE_PLATFORM_PLATFORMPATHS_H

#include <cstddef>
#include <string>

namespace kvc_platform {

// Writes the machine-wide application-support folder (or the process-wide
// override) into buffer, creating it when missing.  False when it cannot be
// found or created, or does not fit into size bytes.
bool commonFilesDir(char* buffer, size_t size);
// The machine-wide folder (or the override) without creating or testing it.
// False when it cannot be had.
bool commonFilesDirPath(std::string& path);
// Replaces the machine-wide folder for the whole process; null or "" restores
// the platform's own folder.
void setCommonFilesDirOverride(const char* dir);

bool pathExists(const char* path);    // any kind of entry
bool pathReadable(const char* path);  // access test for reading
bool pathWritable(const char* path);  // access test for writing
// 0 on success, -1 with errno set on failure.
int makeDirectory(const char* path, unsigned mode);
int changeMode(const char* path, unsigned mode);
int removeFile(const char* path);

// The folder that holds path's last component ("." for a bare name, "/" for
// an entry of the root) and that component; trailing slashes are ignored.
// Nothing is looked up.  Throws std::bad_alloc.
void splitParent(const std::string& path, std::string& parent, std::string& name);

// The text of the current errno (strerror), for log lines.
const char* errorText(int error);
int lastError();

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMPATHS_H
