/*
 * Takes a lock on a byte range through a descriptor of its own, and remembers the range so that
 * Release() can unlock exactly that.
 */
#include "support/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmora::test {

HeldFileLock::HeldFileLock(const std::string& path, Kind kind, off_t start, off_t length)
    : start_(start), length_(length) {
  fd_ = ::open(path.c_str(), (kind == Kind::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd_ < 0) return;
  // Zeroed because open file description locks require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = kind == Kind::kRead ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  held_ = ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

HeldFileLock::~HeldFileLock() {
  Release();
}

bool HeldFileLock::Release() {
  // Nothing is open after a failed open or an earlier Release(), so the destructor may always call
  // this.
  if (fd_ < 0) return false;
  bool unlocked = true;
  if (held_) {
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start_;
    lock.l_len = length_;
    unlocked = ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    held_ = false;
  }
  ::close(fd_);
  fd_ = -1;
  return unlocked;
}

}  // namespace velmora::test
