// The system services of platform/system.h on Windows.
#include "platform/system.h"

#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <string>

#include "platform/error.h"
#include "platform/win/utf16.h"

namespace velmora::sys {

bool Is64BitWindows() {
  // Asked for its size only, the WOW64 system folder answers a count on 64-bit Windows,
  // and 0 (ERROR_CALL_NOT_IMPLEMENTED) on 32-bit Windows.
  wchar_t buffer[128];
  return GetSystemWow64DirectoryW(buffer, 0) > 0;
}

void RandomBytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ULONG n = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    NTSTATUS status = BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) throw Error(errc::kInvalidCall, "Velmora", "no random bytes from the system");
    p += n;
    size -= n;
  }
}

std::string ModuleFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModuleFolder), &module)) {
    return ".";
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return ".";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
  std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return ".";
  return win::Narrow(std::wstring_view(path).substr(0, slash));
}

}  // namespace velmora::sys
