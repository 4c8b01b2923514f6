/*
 * Mounts a tmpfs and fills it to a chosen level, unmounting only what it mounted itself.
 */
#include "support/small_disk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/fixtures.h"

namespace velmora::test {

SmallDisk::SmallDisk(const std::string& dir, std::uint64_t size) : dir_(dir) {
  std::filesystem::create_directories(dir);
  const std::string options = "size=" + std::to_string(size);
  mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  error_ = mounted_ ? 0 : errno;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallDisk::LeaveFree(std::uint64_t free_bytes) {
  // An earlier filler would count as used space, so it goes before the measuring.
  Empty();
  struct statvfs st;
  if (::statvfs(dir_.c_str(), &st) != 0) return false;
  // With 256 blocks of 4096 bytes available, 1048576 in all, leaving 65536 free takes a filler of
  // 983040 bytes.
  const std::uint64_t available = st.f_bavail * st.f_frsize;
  if (available <= free_bytes) return false;
  WriteFile(dir_ + "/filler", std::string(available - free_bytes, 'f'));
  return true;
}

void SmallDisk::Empty() {
  std::error_code ignored;
  std::filesystem::remove(dir_ + "/filler", ignored);
}

}  // namespace velmora::test
