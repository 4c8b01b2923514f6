#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace velmora::fs {

namespace {
constexpr const char* kSource = "Velmora.FileSystem";

bool IsKind(const std::string& path, mode_t kind) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// A missing parent folder is "path not found", as the original file system reports it.
[[noreturn]] void ThrowFor(int err, const std::string& path) {
  if (err == ENOENT) err = ENOTDIR;
  throw SystemError(err, kSource, path);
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

bool CreateNewFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    ThrowFor(errno, path);
  }
  ::close(fd);
  return true;
}

void DeleteFile(const std::string& path) {
  // unlink removes a file whatever its own permission bits say, read-only included.
  if (::unlink(path.c_str()) != 0) throw SystemError(errno, kSource, path);
}

BinaryFile::BinaryFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) ThrowFor(errno, path);
}

BinaryFile::~BinaryFile() {
  if (fd_ >= 0) ::close(fd_);
}

void BinaryFile::Write(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) throw Error(errc::kInvalidCall, kSource, "file is closed: " + path_);
  WriteFully(fd_, data, size, path_);
}

void BinaryFile::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw SystemError(errno, kSource, path_);
}

AppendTextStream::AppendTextStream(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) ThrowFor(errno, path);
}

AppendTextStream::~AppendTextStream() {
  if (fd_ >= 0) ::close(fd_);
}

void AppendTextStream::WriteAll(const std::string& bytes) {
  if (fd_ < 0) throw Error(errc::kInvalidCall, kSource, "file is closed: " + path_);
  WriteFully(fd_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), path_);
}

void AppendTextStream::WriteBlankLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\r\n";
  WriteAll(text);
}

void AppendTextStream::WriteLine(const std::string& text) {
  WriteAll(text + "\r\n");
}

void AppendTextStream::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw SystemError(errno, kSource, path_);
}

}  // namespace velmora::fs
