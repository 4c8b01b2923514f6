// Claims as open-file-description locks (F_OFD_SETLK) on the file itself. Classic record
// locks (F_SETLK) belong to the process, and closing any descriptor of a file drops every
// one of them that the process holds on it: those of the database driver too. So the file
// is first opened with O_PATH, which reads nothing and whose closing drops no lock, and
// known by its identity (device and file number); the one descriptor that locks is opened
// once per file identity, through the O_PATH descriptor, and kept open for the life of the
// process, so that no descriptor of a database file is ever closed here. The locks of one
// open file description do not exclude one another, so the claims that this process's
// objects hold on a file are kept beside its descriptor.
#include "platform/claim_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/error.h"

namespace velmora {

namespace {

constexpr const char* kSource = "Velmora.ClaimFile";
constexpr off_t kFirstSlot = off_t{1} << 62;
constexpr std::uint64_t kSlotMask = 0xFFFFFFFFu;

// A descriptor that is closed when this goes: only for the O_PATH one.
class PathDescriptor {
 public:
  explicit PathDescriptor(int fd) : fd_(fd) {}
  ~PathDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  PathDescriptor(const PathDescriptor&) = delete;
  PathDescriptor& operator=(const PathDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct flock SlotLock(short type, std::uint64_t slot) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kFirstSlot + static_cast<off_t>(slot);
  lock.l_len = 1;
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

}  // namespace

// One per file identity, never destroyed: its descriptor stays open until the process ends.
struct ClaimFile::File {
  int fd = -1;
  std::mutex mutex;
  std::set<std::uint64_t> claimed;  // by any object of this process
};

namespace {

std::mutex files_mutex;
std::map<std::pair<dev_t, ino_t>, std::shared_ptr<ClaimFile::File>>& Files() {
  static auto* files = new std::map<std::pair<dev_t, ino_t>, std::shared_ptr<ClaimFile::File>>;
  return *files;
}

}  // namespace

ClaimFile::ClaimFile(const std::string& path) : path_(path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw SystemError(errno, kSource, path);
  const PathDescriptor located(fd);
  struct stat st;
  if (::fstat(located.get(), &st) != 0) throw SystemError(errno, kSource, path);
  if (!S_ISREG(st.st_mode)) throw SystemError(EINVAL, kSource, path);

  std::lock_guard<std::mutex> lock(files_mutex);
  std::shared_ptr<File>& file = Files()[{st.st_dev, st.st_ino}];
  if (file) {
    file_ = file;
    return;
  }
  // The file the O_PATH descriptor found, whatever has its name by now.
  const std::string self = "/proc/self/fd/" + std::to_string(located.get());
  int rw = -1;
  do {
    rw = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
  } while (rw < 0 && errno == EINTR);
  if (rw < 0) {
    const int error = errno;
    Files().erase({st.st_dev, st.st_ino});
    throw SystemError(error, kSource, path);
  }
  file = std::make_shared<File>();
  file->fd = rw;
  file_ = file;
}

ClaimFile::~ClaimFile() {
  for (const std::uint64_t slot : std::set<std::uint64_t>(held_)) Release(slot);
}

bool ClaimFile::TryClaim(std::uint64_t slot) {
  slot &= kSlotMask;
  if (held_.count(slot) != 0) return true;
  std::lock_guard<std::mutex> lock(file_->mutex);
  if (file_->claimed.count(slot) != 0) return false;
  struct flock claim = SlotLock(F_WRLCK, slot);
  int rc = 0;
  while ((rc = ::fcntl(file_->fd, F_OFD_SETLK, &claim)) != 0 && errno == EINTR) {
  }
  if (rc == 0) {
    file_->claimed.insert(slot);
    held_.insert(slot);
    return true;
  }
  if (errno != EAGAIN && errno != EACCES) throw SystemError(errno, kSource, path_);
  // Claims are locks for writing; what holds the slot for reading claims nothing.
  struct flock holder = SlotLock(F_WRLCK, slot);
  if (::fcntl(file_->fd, F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK) {
    ThrowHeldForReading();
  }
  return false;
}

void ClaimFile::Release(std::uint64_t slot) noexcept {
  slot &= kSlotMask;
  if (held_.erase(slot) == 0) return;
  std::lock_guard<std::mutex> lock(file_->mutex);
  struct flock claim = SlotLock(F_UNLCK, slot);
  while (::fcntl(file_->fd, F_OFD_SETLK, &claim) != 0 && errno == EINTR) {
  }
  file_->claimed.erase(slot);
}

}  // namespace velmora
