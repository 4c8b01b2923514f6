// Claims as open-file-description locks (F_OFD_SETLK) on the file itself. Classic record
// locks (F_SETLK) belong to the process, and closing any descriptor of a file drops every
// one of them that the process holds on it: those of the database driver too. So the file
// is first opened with O_PATH, which reads nothing and whose closing drops no lock, and
// known by its identity (device and file number); the one descriptor that locks is opened
// once per file identity, through the O_PATH descriptor. The locks of one open file
// description do not exclude one another, so the claims that this process's objects hold
// on a file are kept beside its descriptor.
//
// A descriptor that no object uses any more is closed (a store replaced by a restored
// backup, a store this process no longer works on), but only when no other descriptor of
// the process has the file open: without one, no database driver of the process holds a
// record lock on it that closing could drop. A driver that is opening the file may not
// have its descriptor yet; it holds the guard of HoldDriverOpens (claim_file.h) meanwhile,
// and the descriptors are looked at and closed under that guard, so none is closed between
// a driver's open and its first lock.
#include "platform/claim_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/posix/posix_env.h"

namespace velmora::posix {

namespace {

constexpr const char* kSource = "Velmora.ClaimFile";
constexpr off_t kFirstSlot = off_t{1} << 62;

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

struct flock SlotRange(short type, std::uint64_t slot) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kFirstSlot + static_cast<off_t>(slot);
  lock.l_len = 1;
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

using Identity = std::pair<dev_t, ino_t>;

// One per file identity while objects use it, and after that until its descriptor can be
// closed (CloseUnused).
struct LockedFile {
  int fd = -1;
  std::size_t users = 0;  // objects on it; under files_mutex
  std::mutex mutex;
  std::set<std::uint64_t> claimed;  // by any object of this process
};

std::mutex files_mutex;
std::map<Identity, std::shared_ptr<LockedFile>>& Files() {
  static auto* files = new std::map<Identity, std::shared_ptr<LockedFile>>;
  return *files;
}

// The identities of the files that descriptors of this process have open, but for the claim
// descriptors themselves; nullopt when the system cannot tell.
std::optional<std::set<Identity>> OpenElsewhere() {
  std::set<int> claim_fds;
  for (const auto& [identity, file] : Files()) claim_fds.insert(file->fd);
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return std::nullopt;
  const int own = ::dirfd(folder);
  std::set<Identity> open;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    if (fd == own || claim_fds.count(static_cast<int>(fd)) != 0) continue;
    // Through its name in /proc rather than the number itself: another thread may close
    // the descriptor and open another under the same number meanwhile, and the file then
    // looked at is whatever the name leads to, never a descriptor of someone else's in use.
    struct stat st;
    if (::fstatat(own, entry->d_name, &st, 0) == 0) open.insert({st.st_dev, st.st_ino});
  }
  ::closedir(folder);
  return open;
}

// Closes the descriptors that no object uses and whose files no other descriptor of the
// process has open. Called with files_mutex held.
void CloseUnused() {
  bool any = false;
  for (const auto& [identity, file] : Files()) any = any || file->users == 0;
  if (!any) return;
  // No driver opens a file while the descriptors are looked at and closed. One that is
  // opening one now may wait for a busy database: the descriptors are then let go another
  // time, rather than waited for.
  const std::unique_lock<std::shared_mutex> opens(DriverOpensGuard(), std::try_to_lock);
  if (!opens.owns_lock()) return;
  const std::optional<std::set<Identity>> elsewhere = OpenElsewhere();
  if (!elsewhere) return;
  for (auto it = Files().begin(); it != Files().end();) {
    if (it->second->users == 0 && elsewhere->count(it->first) == 0) {
      ::close(it->second->fd);
      it = Files().erase(it);
    } else {
      ++it;
    }
  }
}

// The slots one object locked, on the process's one descriptor of the file.
class PosixFileLocks final : public FileLocks {
 public:
  // Called with files_mutex held.
  PosixFileLocks(std::string path, std::shared_ptr<LockedFile> file)
      : path_(std::move(path)), file_(std::move(file)) {
    ++file_->users;
  }
  ~PosixFileLocks() override {
    for (const std::uint64_t slot : std::set<std::uint64_t>(mine_)) Unlock(slot);
    std::lock_guard<std::mutex> lock(files_mutex);
    --file_->users;
    file_.reset();
    CloseUnused();
  }
  PosixFileLocks(const PosixFileLocks&) = delete;
  PosixFileLocks& operator=(const PosixFileLocks&) = delete;
  SlotLock TryLock(std::uint64_t slot) override;
  void Unlock(std::uint64_t slot) noexcept override;

 private:
  std::string path_;
  std::shared_ptr<LockedFile> file_;
  std::set<std::uint64_t> mine_;
};

}  // namespace

std::unique_ptr<FileLocks> OpenFileLocks(const std::string& path) {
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
  // What earlier stores left (replaced, or no longer used) goes first.
  CloseUnused();
  std::shared_ptr<LockedFile>& file = Files()[{st.st_dev, st.st_ino}];
  if (file) return std::make_unique<PosixFileLocks>(path, file);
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
  file = std::make_shared<LockedFile>();
  file->fd = rw;
  return std::make_unique<PosixFileLocks>(path, file);
}

SlotLock PosixFileLocks::TryLock(std::uint64_t slot) {
  std::lock_guard<std::mutex> lock(file_->mutex);
  if (file_->claimed.count(slot) != 0) return SlotLock::kTaken;
  struct flock claim = SlotRange(F_WRLCK, slot);
  int rc = 0;
  while ((rc = ::fcntl(file_->fd, F_OFD_SETLK, &claim)) != 0 && errno == EINTR) {
  }
  if (rc == 0) {
    file_->claimed.insert(slot);
    mine_.insert(slot);
    return SlotLock::kLocked;
  }
  if (errno != EAGAIN && errno != EACCES) throw SystemError(errno, kSource, path_);
  // Claims are locks for writing; what holds the slot for reading claims nothing.
  struct flock holder = SlotRange(F_WRLCK, slot);
  if (::fcntl(file_->fd, F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK) {
    return SlotLock::kHeldForReading;
  }
  return SlotLock::kTaken;
}

void PosixFileLocks::Unlock(std::uint64_t slot) noexcept {
  if (mine_.erase(slot) == 0) return;
  std::lock_guard<std::mutex> lock(file_->mutex);
  struct flock claim = SlotRange(F_UNLCK, slot);
  while (::fcntl(file_->fd, F_OFD_SETLK, &claim) != 0 && errno == EINTR) {
  }
  file_->claimed.erase(slot);
}

}  // namespace velmora::posix
