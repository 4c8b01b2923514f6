// Claims as byte-range locks (LockFileEx) on the file itself: they belong to the file
// handle, so two objects of one process exclude each other, every path to the file meets
// them, and the system drops them when the handle or the process ends. Closing a handle
// drops only the locks of that handle (unlike POSIX record locks), so each object opens the
// file on its own. Reading is all the handle needs for an exclusive lock, so a store that
// may only be read can be claimed too.
#include "platform/claim_file.h"

#include <windows.h>

#include "platform/error.h"
#include "platform/win/utf16.h"

namespace velmora {

namespace {

constexpr const char* kSource = "Velmora.ClaimFile";
constexpr std::uint64_t kFirstSlot = std::uint64_t{1} << 62;
constexpr std::uint64_t kSlotMask = 0xFFFFFFFFu;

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

}  // namespace

struct ClaimFile::File {
  explicit File(HANDLE h) : handle(h) {}
  ~File() { ::CloseHandle(handle); }  // drops every lock of this handle
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE handle;
};

ClaimFile::ClaimFile(const std::string& path) : path_(path) {
  HANDLE handle = ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFor(::GetLastError(), path);
  file_ = std::make_shared<File>(handle);
}

ClaimFile::~ClaimFile() {
  for (const std::uint64_t slot : std::set<std::uint64_t>(held_)) Release(slot);
}

bool ClaimFile::TryClaim(std::uint64_t slot) {
  slot &= kSlotMask;
  if (held_.count(slot) != 0) return true;
  OVERLAPPED at = At(slot);
  if (::LockFileEx(file_->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
    held_.insert(slot);
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) ThrowFor(error, path_);
  // Claims are exclusive; a shared lock that can be had beside the holder's means that the
  // holder's is shared too, and claims nothing.
  at = At(slot);
  if (::LockFileEx(file_->handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    at = At(slot);
    ::UnlockFileEx(file_->handle, 0, 1, 0, &at);
    ThrowHeldForReading();
  }
  return false;
}

void ClaimFile::Release(std::uint64_t slot) noexcept {
  slot &= kSlotMask;
  if (held_.erase(slot) == 0) return;
  OVERLAPPED at = At(slot);
  ::UnlockFileEx(file_->handle, 0, 1, 0, &at);
}

}  // namespace velmora
