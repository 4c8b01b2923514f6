// The file layer on Windows: UTF-16 paths through the wide Win32 calls; failures carry the
// same numbers and texts as on POSIX systems (the Win32 error is mapped to its errno kind).
#include "platform/file_system.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>

// windows.h names DeleteFileW DeleteFile; the layer's own DeleteFile is meant below.
#undef DeleteFile

#include "platform/error.h"
#include "platform/win/file_errors.h"
#include "platform/win/utf16.h"

namespace velmora {

int win::ErrnoOf(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

namespace fs {

namespace {
constexpr const char* kSource = "Velmora.FileSystem";
using win::ErrnoOf;

// A missing parent folder is "path not found", as the original file system reports it.
[[noreturn]] void ThrowFor(DWORD error, const std::string& path) {
  int err = ErrnoOf(error);
  if (err == ENOENT) {
    throw Error(errc::kPathNotFound, kSource, StandardErrorText(errc::kPathNotFound) + ": " + path);
  }
  throw SystemError(err, kSource, path);
}

// The volume and file index of an open file: what names the file whatever its path.
bool FileIdentity(HANDLE h, std::uint64_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(win::Widen(path).c_str());
}

// Opens path with CreateFileW and hands the handle to a C runtime descriptor in binary mode.
int OpenDescriptor(const std::string& path, DWORD access, DWORD disposition, int flags) {
  HANDLE h = CreateFileW(win::Widen(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ThrowFor(GetLastError(), path);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    throw SystemError(EMFILE, kSource, path);
  }
  _setmode(fd, _O_BINARY);
  return fd;
}

void WriteFully(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    unsigned n = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    int written = _write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw SystemError(errno, kSource, path);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void CloseDescriptor(int fd, const std::string& path) {
  if (_close(fd) != 0) throw SystemError(errno, kSource, path);
}
}  // namespace

bool FolderExists(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void CreateFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  if (!CreateDirectoryW(win::Widen(p).c_str(), nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && FolderExists(p)) return;
    ThrowFor(error, path);
  }
}

bool FileExists(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> FileIdentity(const std::string& path) {
  HANDLE h = CreateFileW(win::Widen(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0 &&
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0);
  CloseHandle(h);
  if (!known) return std::nullopt;
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                        info.nFileIndexLow);
}

bool CreateNewFile(const std::string& path) {
  return CreateNewFileWith(path, "");
}

bool CreateNewFileWith(const std::string& path, const std::string& content) {
  // Windows has no file without a name: the new file is written at once.
  HANDLE h = CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    ThrowFor(error, path);
  }
  DWORD written = 0;
  const BOOL ok =
      content.empty() ||
      (WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
       written == content.size());
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(win::Widen(path).c_str());
    ThrowFor(error, path);
  }
  return true;
}

void DeleteFile(const std::string& path) {
  const std::wstring wide = win::Widen(path);
  // Windows refuses to delete a read-only file: clear the attribute first (force).
  DWORD a = GetFileAttributesW(wide.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(wide.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!DeleteFileW(wide.c_str())) throw SystemError(ErrnoOf(GetLastError()), kSource, path);
}

BinaryFile::BinaryFile(const std::string& path, bool /*owner_only*/) : path_(path) {
  fd_ = OpenDescriptor(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (!FileIdentity(h, device_, inode_)) device_ = inode_ = 0;
}

BinaryFile::~BinaryFile() {
  if (fd_ >= 0) _close(fd_);
}

void BinaryFile::Discard() noexcept {
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
  if (device_ == 0 && inode_ == 0) return;
  const std::wstring wide = win::Widen(path_);
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::uint64_t volume = 0, index = 0;
  const bool same = FileIdentity(h, volume, index) && volume == device_ && index == inode_;
  CloseHandle(h);
  if (same) DeleteFileW(wide.c_str());
  device_ = inode_ = 0;
}

void BinaryFile::Write(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) throw Error(errc::kInvalidCall, kSource, "file is closed: " + path_);
  WriteFully(fd_, data, size, path_);
}

void BinaryFile::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  CloseDescriptor(fd, path_);
}

AppendTextStream::AppendTextStream(const std::string& path) : path_(path) {
  // Append access only: every write lands at the end of the file.
  fd_ = OpenDescriptor(path, FILE_APPEND_DATA, OPEN_ALWAYS, _O_WRONLY | _O_APPEND);
}

AppendTextStream::~AppendTextStream() {
  if (fd_ >= 0) _close(fd_);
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
  CloseDescriptor(fd, path_);
}

}  // namespace fs
}  // namespace velmora
