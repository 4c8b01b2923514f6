// The file layer of the POSIX Env: every write goes through the descriptor that opened the
// file, never through its name again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/error.h"
#include "platform/posix/posix_env.h"

namespace velmora::posix {

namespace {
constexpr const char* kSource = "Velmora.FileSystem";

bool IsKind(const std::string& path, mode_t kind) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// A missing parent folder is "path not found", as the original file system reports it.
[[noreturn]] void ThrowFor(int err, const std::string& path) {
  if (err == ENOENT) {
    throw Error(errc::kPathNotFound, kSource, StandardErrorText(errc::kPathNotFound) + ": " + path);
  }
  throw SystemError(err, kSource, path);
}

[[noreturn]] void ThrowRefused(const std::string& why, const std::string& path) {
  throw Error(errc::kPermissionDenied, kSource,
              StandardErrorText(errc::kPermissionDenied) + " (" + why + "): " + path);
}

// The folder part of path ("." when it has none) and its last component.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  std::string folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return {folder.empty() ? "/" : folder, path.substr(slash + 1)};
}

void WriteFully(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError(errno, kSource, path);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
}  // namespace

bool FolderExists(const std::string& path) {
  return IsKind(path, S_IFDIR);
}

void CreateFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (::mkdir(p.c_str(), 0777) != 0) {
    if (errno == EEXIST && FolderExists(p)) return;
    ThrowFor(errno, path);
  }
}

bool FileExists(const std::string& path) {
  return IsKind(path, S_IFREG);
}

std::optional<std::string> FileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool CreateNewFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    ThrowFor(errno, path);
  }
  ::close(fd);
  return true;
}

bool CreateNewFileWith(const std::string& path, const std::string& content) {
  const auto [folder, name] = SplitPath(path);
  // A file without a name, given one once it holds everything.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ThrowFor(errno, path);
    // No such files here: a new file under its name, written at once.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) return false;
      ThrowFor(errno, path);
    }
    try {
      WriteFully(fd, reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), path);
    } catch (...) {
      ::close(fd);
      ::unlink(path.c_str());
      throw;
    }
    ::close(fd);
    return true;
  }
  try {
    WriteFully(fd, reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  const int err = errno;
  ::close(fd);
  if (linked != 0) {
    if (err == EEXIST) return false;
    ThrowFor(err, path);
  }
  return true;
}

void DeleteFile(const std::string& path) {
  // unlink removes a file whatever its own permission bits say, read-only included.
  if (::unlink(path.c_str()) != 0) throw SystemError(errno, kSource, path);
}

namespace {

// A file open for writing, known by its device and file number so that Discard removes
// only the file it opened.
class PosixFile final : public WritableFile {
 public:
  PosixFile(std::string path, int fd, const struct stat& st)
      : path_(std::move(path)),
        fd_(fd),
        device_(static_cast<std::uint64_t>(st.st_dev)),
        inode_(static_cast<std::uint64_t>(st.st_ino)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  void Write(const std::uint8_t* data, std::size_t size) override {
    if (fd_ < 0) throw Error(errc::kInvalidCall, kSource, "file is closed: " + path_);
    WriteFully(fd_, data, size, path_);
  }

  void Close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw SystemError(errno, kSource, path_);
  }

  bool IsOpen() const override { return fd_ >= 0; }

  void Sync() override {
    if (fd_ < 0) throw Error(errc::kInvalidCall, kSource, "file is closed: " + path_);
    if (::fdatasync(fd_) != 0) throw SystemError(errno, kSource, path_);
  }

  void Discard() noexcept override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (inode_ == 0) return;
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device_ &&
        static_cast<std::uint64_t>(st.st_ino) == inode_) {
      ::unlink(path_.c_str());
    }
    inode_ = 0;
  }

 private:
  std::string path_;
  int fd_;
  std::uint64_t device_;
  std::uint64_t inode_;
};

}  // namespace

std::unique_ptr<WritableFile> OpenBinaryFile(const std::string& path, bool owner_only) {
  const auto [folder, name] = SplitPath(path);
  // The folder is opened without following a symbolic link, and the file relative to it:
  // a link swapped in for either cannot redirect the write.
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int err = errno;
    struct stat st;
    if ((err == ENOTDIR || err == ELOOP) && ::lstat(folder.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      ThrowRefused("the folder is a symbolic link", folder);
    }
    ThrowFor(err, path);
  }
  // Not truncated on open: only a plain file of this folder may be emptied. O_NONBLOCK
  // keeps a FIFO planted under the name from blocking the open.
  const int fd =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               owner_only ? 0600 : 0644);
  const int err = errno;
  ::close(dir);
  if (fd < 0) {
    if (err == ELOOP) ThrowRefused("a symbolic link", path);
    ThrowFor(err, path);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    throw SystemError(e, kSource, path);
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    ThrowRefused(S_ISREG(st.st_mode) ? "a file with other links" : "not a plain file", path);
  }
  // Emptied before its mode is narrowed: what an earlier file of that name held is not
  // left readable by others meanwhile (its bytes go first).
  if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0 ||
      (owner_only && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    const int e = errno;
    ::close(fd);
    throw SystemError(e, kSource, path);
  }
  return std::make_unique<PosixFile>(path, fd, st);
}

std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) ThrowFor(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    throw SystemError(e, kSource, path);
  }
  return std::make_unique<PosixFile>(path, fd, st);
}

std::optional<fs::OwnFileStart> ReadOwnFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO nobody writes to, or a device, returns at once; O_NOFOLLOW:
  // a link is refused itself. What was opened is looked at before a byte is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  fs::OwnFileStart start;
  start.size = static_cast<std::uint64_t>(st.st_size);
  start.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(start.size, static_cast<std::uint64_t>(limit)));
  start.text.resize(wanted);
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(fd, start.text.data() + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  start.text.resize(got);
  return start;
}

bool IsOwnEntry(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace velmora::posix
