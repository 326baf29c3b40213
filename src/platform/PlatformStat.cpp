// POSIX stat results as FileInfo.  See PlatformStat.h.
#include "platform/PlatformStat.h"

namespace kvc_platform {

// Turns a stat result into a FileInfo, joining each timestamp's seconds and nanoseconds into one
// 64-bit count.
int64_t nanoseconds(const struct timespec& t) {
  // Cast before multiplying, so a narrower time_t cannot overflow.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileInfo fileInfoOf(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<int64_t>(st.st_size);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
#ifdef __APPLE__
  info.modifiedNs = nanoseconds(st.st_mtimespec);
  info.changedNs = nanoseconds(st.st_ctimespec);
#else
  info.modifiedNs = nanoseconds(st.st_mtim);
  info.changedNs = nanoseconds(st.st_ctim);
#endif
  // Both flags are false for a symbolic link, socket or device.
  info.regular = S_ISREG(st.st_mode);
  info.folder = S_ISDIR(st.st_mode);
  info.links = static_cast<uint64_t>(st.st_nlink);
  // Drops the type bits, keeps set-ID and sticky: 0100644 becomes 0644.
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  return info;
}

}  // namespace kvc_platform
