// Claims as open-file-description locks (F_OFD_SETLK): unlike classic record locks they
// belong to the open file, not to the process, so two objects of one process exclude each
// other, and closing some other descriptor of the file drops nothing.
#include "platform/claim_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace velmora {

namespace {

constexpr const char* kSource = "Velmora.ClaimFile";
constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << 62) - 1;

bool Lock(int fd, short type, std::uint64_t slot) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(slot & kSlotMask);
  lock.l_len = 1;
  lock.l_pid = 0;  // required for open-file-description locks
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    return false;
  }
  return true;
}

}  // namespace

ClaimFile::ClaimFile(const std::string& path, const std::string& like) : path_(path) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  mode_t mode = 0644;
  struct stat st;
  if (::stat(like.c_str(), &st) == 0) mode = st.st_mode & 0666;
  fd_ = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd_ >= 0) {
    // As like has it, whatever the umask says; should that fail, only its owner claims.
    if (::fchmod(fd_, mode) != 0) mode = 0600;
  } else if (errno == EEXIST) {
    fd_ = ::open(path.c_str(), kFlags);
  }
  if (fd_ < 0) throw SystemError(errno, kSource, path);
}

ClaimFile::~ClaimFile() {
  if (fd_ >= 0) ::close(fd_);  // drops every claim of this object
}

bool ClaimFile::TryClaim(std::uint64_t slot) {
  if (Lock(fd_, F_WRLCK, slot)) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  throw SystemError(errno, kSource, path_);
}

void ClaimFile::Release(std::uint64_t slot) {
  Lock(fd_, F_UNLCK, slot);
}

}  // namespace velmora
