// Platform layer: the machine-wide folder and path-level file tests.
// Every function returns the platform's result without logging; errno stays
// set where the function says so.
#ifndef KVCACHE_PLATFORM_PLATFORMPATHS_H
#define KVCACHE_PLATFORM_PLATFORMPATHS_H

#include <cstddef>
#include <string>

namespace kvc_platform {

// The base folder of the store: the process-wide override when one is set,
// else the folder the environment variable KVCACHE_STORE_ROOT names (when
// set and not empty, and the process is not set-user-ID or set-group-ID),
// else the machine-wide application-support folder.
//
// Writes that folder into buffer, creating it when missing.  False when it cannot be
// found or created, or does not fit into size bytes.
bool commonFilesDir(char* buffer, size_t size);
// The same folder without creating or testing it.
// False when it cannot be had.
bool commonFilesDirPath(std::string& path);
// Replaces the base folder for the whole process; null or "" restores the
// environment's choice or the platform's own folder.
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
