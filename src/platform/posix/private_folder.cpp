// The private folder of platform/private_folder.h on POSIX systems: every call works on the
// folders' descriptors, so that no name is resolved twice.
#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/system.h"

namespace velmora::fs {

namespace {

constexpr const char* kSource = "Velmora.FileSystem";

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string RandomName() {
  unsigned char bytes[12];
  sys::RandomBytes(bytes, sizeof bytes);
  static const char digits[] = "0123456789abcdef";
  std::string name = ".velmora-";
  for (unsigned char c : bytes) {
    name += digits[c >> 4];
    name += digits[c & 15];
  }
  return name;
}

// Removes everything inside the folder open as dir_fd (which it closes).
void EmptyFolder(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) EmptyFolder(sub);
      ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return ::lstat(WithoutTrailingSeparators(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

PrivateFolder::PrivateFolder(const std::string& parent)
    : parent_(WithoutTrailingSeparators(parent)) {
  parent_fd_ = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent_fd_ < 0) {
    const int err = errno;
    if (IsSymbolicLink(parent_)) {
      throw Error(errc::kPermissionDenied, kSource,
                  "The folder " + parent_ + " is a symbolic link, which is not written through");
    }
    throw SystemError(err == ENOENT ? ENOTDIR : err, kSource, parent_);
  }
  for (int attempt = 0;; ++attempt) {
    name_ = RandomName();
    if (::mkdirat(parent_fd_, name_.c_str(), 0700) == 0) break;
    const int err = errno;
    if (err != EEXIST || attempt == 10) {
      ::close(parent_fd_);
      throw SystemError(err, kSource, parent_ + "/" + name_);
    }
  }
  fd_ = ::openat(parent_fd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    ::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
    ::close(parent_fd_);
    throw SystemError(err, kSource, parent_ + "/" + name_);
  }
}

PrivateFolder::~PrivateFolder() {
  EmptyFolder(fd_);
  ::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
  ::close(parent_fd_);
}

std::string PrivateFolder::PathOf(const std::string& name) const {
  return parent_ + "/" + name_ + "/" + name;
}

std::vector<std::string> PrivateFolder::Files() const {
  std::vector<std::string> names;
  int dir_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) throw SystemError(errno, kSource, parent_ + "/" + name_);
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    const int err = errno;
    ::close(dir_fd);
    throw SystemError(err, kSource, parent_ + "/" + name_);
  }
  while (dirent* entry = ::readdir(dir)) {
    struct stat st;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

std::uint64_t PrivateFolder::Size(const std::string& name) const {
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    throw SystemError(errno, kSource, PathOf(name));
  }
  if (!S_ISREG(st.st_mode)) throw SystemError(ENOENT, kSource, PathOf(name));
  return static_cast<std::uint64_t>(st.st_size);
}

std::string PrivateFolder::Read(const std::string& name, std::uint64_t offset,
                                std::size_t count) const {
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw SystemError(errno, kSource, PathOf(name));
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t n =
        ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw SystemError(err, kSource, PathOf(name));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

void PrivateFolder::MoveOut(const std::string& name) {
  if (::renameat(fd_, name.c_str(), parent_fd_, name.c_str()) != 0) {
    throw SystemError(errno, kSource, parent_ + "/" + name);
  }
}

}  // namespace velmora::fs
