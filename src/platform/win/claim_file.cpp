// Claims as byte-range locks (LockFileEx) on the file itself: they belong to the file
// handle, so two objects of one process exclude each other, every path to the file meets
// them, and the system drops them when the handle or the process ends. Closing a handle
// drops only the locks of that handle (unlike POSIX record locks), so each object opens the
// file on its own. Reading is all the handle needs for an exclusive lock, so a store that
// may only be read can be claimed too.
#include <windows.h>

#include <set>

#include "platform/error.h"
#include "platform/win/utf16.h"
#include "platform/win/win_env.h"

namespace velmora::win {

namespace {

constexpr const char* kSource = "Velmora.ClaimFile";
constexpr std::uint64_t kFirstSlot = std::uint64_t{1} << 62;

OVERLAPPED At(std::uint64_t slot) {
  OVERLAPPED at = {};
  const std::uint64_t offset = kFirstSlot + slot;
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

[[noreturn]] void ThrowFor(DWORD error, const std::string& path) {
  const std::int32_t number = error == ERROR_ACCESS_DENIED ? errc::kPermissionDenied
                              : (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
                                  ? errc::kPathNotFound
                                  : errc::kInvalidCall;
  throw Error(number, kSource, win::SystemMessage(error) + ": " + path);
}

// The locks of one handle of the file, which closing the handle drops.
class WinFileLocks final : public FileLocks {
 public:
  WinFileLocks(std::string path, HANDLE h) : path_(std::move(path)), handle_(h) {}
  ~WinFileLocks() override { ::CloseHandle(handle_); }  // drops every lock of this handle
  WinFileLocks(const WinFileLocks&) = delete;
  WinFileLocks& operator=(const WinFileLocks&) = delete;

  SlotLock TryLock(std::uint64_t slot) override {
    OVERLAPPED at = At(slot);
    if (::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return SlotLock::kLocked;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) ThrowFor(error, path_);
    // Claims are exclusive; a shared lock that can be had beside the holder's means that the
    // holder's is shared too, and claims nothing.
    at = At(slot);
    if (::LockFileEx(handle_, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      at = At(slot);
      ::UnlockFileEx(handle_, 0, 1, 0, &at);
      return SlotLock::kHeldForReading;
    }
    return SlotLock::kTaken;
  }

  void Unlock(std::uint64_t slot) noexcept override {
    OVERLAPPED at = At(slot);
    ::UnlockFileEx(handle_, 0, 1, 0, &at);
  }

 private:
  std::string path_;
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<FileLocks> OpenFileLocks(const std::string& path) {
  HANDLE handle = ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFor(::GetLastError(), path);
  return std::make_unique<WinFileLocks>(path, handle);
}

}  // namespace velmora::win
