// What the system's stat calls tell of a file, as the platform layer records
// it (FileInfo, platform/PlatformFile.h).  Internal to src/platform, the one
// folder that includes the system's headers: nothing above it includes this.
#ifndef KVCACHE_PLATFORM_PLATFORMSTAT_H
#define KVCACHE_PLATFORM_PLATFORMSTAT_H

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

#include "platform/PlatformFile.h"

namespace kvc_platform {

// t in nanoseconds since the epoch of its clock.
int64_t nanoseconds(const struct timespec& t);
// The FileInfo of what fstat or fstatat filled in.
FileInfo fileInfoOf(const struct stat& st);

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMSTAT_H
