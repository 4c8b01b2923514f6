// The file layer of the Windows Env: UTF-16 paths through the wide Win32 calls; failures carry
// the same numbers and texts as on POSIX systems (the Win32 error is mapped to its errno kind).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/error.h"
#include "platform/win/file_errors.h"
#include "platform/win/utf16.h"
#include "platform/win/win_env.h"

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

namespace win {

namespace {
constexpr const char* kSource = "Velmora.FileSystem";

// A missing parent folder is "path not found", as the original file system reports it.
[[noreturn]] void ThrowFor(DWORD error, const std::string& path) {
  int err = ErrnoOf(error);
  if (err == ENOENT) {
    throw Error(errc::kPathNotFound, kSource, StandardErrorText(errc::kPathNotFound) + ": " + path);
  }
  throw SystemError(err, kSource, path);
}

// The volume and file index of an open file: what names the file whatever its path.
bool HandleIdentity(HANDLE h, std::uint64_t& volume, std::uint64_t& index) {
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

void RemoveFile(const std::string& path) {
  const std::wstring wide = win::Widen(path);
  // Windows refuses to delete a read-only file: clear the attribute first (force).
  DWORD a = GetFileAttributesW(wide.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(wide.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!DeleteFileW(wide.c_str())) throw SystemError(ErrnoOf(GetLastError()), kSource, path);
}

namespace {

// A file open for writing through a C runtime descriptor, known by its volume and file
// index so that Discard removes only the file it opened.
class WinFile final : public WritableFile {
 public:
  WinFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    if (!HandleIdentity(h, volume_, index_)) volume_ = index_ = 0;
  }
  ~WinFile() override {
    if (fd_ >= 0) _close(fd_);
  }
  WinFile(const WinFile&) = delete;
  WinFile& operator=(const WinFile&) = delete;

  void Write(const std::uint8_t* data, std::size_t size) override {
    if (fd_ < 0) throw Error(errc::kInvalidCall, kSource, "file is closed: " + path_);
    WriteFully(fd_, data, size, path_);
  }

  void Close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    CloseDescriptor(fd, path_);
  }

  bool IsOpen() const override { return fd_ >= 0; }

  void Sync() override {
    if (fd_ < 0) throw Error(errc::kInvalidCall, kSource, "file is closed: " + path_);
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)))) {
      throw SystemError(ErrnoOf(GetLastError()), kSource, path_);
    }
  }

  void Discard() noexcept override {
    if (fd_ >= 0) {
      _close(fd_);
      fd_ = -1;
    }
    if (volume_ == 0 && index_ == 0) return;
    try {
      const std::wstring wide = win::Widen(path_);
      HANDLE h =
          CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        std::uint64_t volume = 0, index = 0;
        const bool same = HandleIdentity(h, volume, index) && volume == volume_ && index == index_;
        CloseHandle(h);
        if (same) DeleteFileW(wide.c_str());
      }
    } catch (...) {
    }
    volume_ = index_ = 0;
  }

 private:
  std::string path_;
  int fd_;
  std::uint64_t volume_ = 0;
  std::uint64_t index_ = 0;
};

}  // namespace

std::unique_ptr<WritableFile> OpenBinaryFile(const std::string& path, bool /*owner_only*/) {
  const int fd = OpenDescriptor(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY);
  return std::make_unique<WinFile>(path, fd);
}

std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) {
  // Append access only: every write lands at the end of the file.
  const int fd = OpenDescriptor(path, FILE_APPEND_DATA, OPEN_ALWAYS, _O_WRONLY | _O_APPEND);
  return std::make_unique<WinFile>(path, fd);
}

namespace {

// Whether the object behind handle is owned by the user this process runs as, or by the
// owner this process gives what it makes (an elevated administrator's files belong to the
// Administrators group).
bool OwnedByThisUser(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool own = false;
  HANDLE token = nullptr;
  if (owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      GetTokenInformation(token, kind, nullptr, 0, &size);
      if (size == 0) continue;
      std::vector<unsigned char> buffer(size);
      if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
      const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                         : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
      if (sid != nullptr && EqualSid(sid, owner)) own = true;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return own;
}

// Opens what path names itself (a reparse point is not followed), for its attributes and
// owner and, with read, its bytes; INVALID_HANDLE_VALUE when it cannot be.
HANDLE OpenItself(const std::string& path, bool read) {
  return CreateFileW(win::Widen(path).c_str(),
                     READ_CONTROL | FILE_READ_ATTRIBUTES | (read ? GENERIC_READ : 0),
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::optional<fs::OwnFileStart> ReadOwnFile(const std::string& path, std::size_t limit) {
  HANDLE h = OpenItself(path, true);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<fs::OwnFileStart> start;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      OwnedByThisUser(h)) {
    fs::OwnFileStart found;
    found.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // FILETIME counts 100 ns steps since 1601.
    const std::uint64_t written =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    found.modified = static_cast<std::int64_t>(written / 10000000ULL) - 11644473600LL;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(found.size, limit));
    found.text.resize(wanted);
    std::size_t got = 0;
    bool failed = false;
    while (got < wanted) {
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(wanted - got, 1u << 20));
      if (!ReadFile(h, found.text.data() + got, ask, &n, nullptr)) {
        failed = true;
        break;
      }
      if (n == 0) break;
      got += n;
    }
    found.text.resize(got);
    if (!failed) start = std::move(found);
  }
  CloseHandle(h);
  return start;
}

bool IsOwnEntry(const std::string& path) {
  HANDLE h = OpenItself(path, false);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool own = OwnedByThisUser(h);
  CloseHandle(h);
  return own;
}

}  // namespace win
}  // namespace velmora
