// Claims as byte-range locks (LockFileEx): they belong to the file handle, so two objects of
// one process exclude each other, and the system drops them when the handle or the process
// ends.
#include "platform/claim_file.h"

#include <windows.h>

#include "platform/error.h"
#include "platform/win/utf16.h"

namespace velmora {

namespace {

constexpr const char* kSource = "Velmora.ClaimFile";
constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << 62) - 1;

OVERLAPPED At(std::uint64_t slot) {
  OVERLAPPED at = {};
  const std::uint64_t offset = slot & kSlotMask;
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

// like is not consulted: a new file inherits the folder's access rights, as the database
// file beside it did.
ClaimFile::ClaimFile(const std::string& path, const std::string& /*like*/) : path_(path) {
  HANDLE handle =
      ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFor(::GetLastError(), path);
  handle_ = handle;
}

ClaimFile::~ClaimFile() {
  if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));  // drops every claim
}

bool ClaimFile::TryClaim(std::uint64_t slot) {
  OVERLAPPED at = At(slot);
  if (::LockFileEx(static_cast<HANDLE>(handle_),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  ThrowFor(error, path_);
}

void ClaimFile::Release(std::uint64_t slot) {
  OVERLAPPED at = At(slot);
  ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
}

}  // namespace velmora
