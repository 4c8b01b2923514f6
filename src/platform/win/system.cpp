// The system services of the Windows Env: the 64-bit test, random bytes, the module's folder,
// process owners.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "platform/error.h"
#include "platform/win/utf16.h"
#include "platform/win/win_env.h"

namespace velmora::win {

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

namespace {

// A process's creation time in 100-nanosecond steps since 1601, which no later process
// with the same id shares; 0 when it cannot be read.
std::uint64_t CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::string HostName() {
  wchar_t name[256];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, name, &size)) {
    size = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameW(name, &size)) return "-";
  }
  std::string host = win::Narrow(std::wstring_view(name, size));
  for (char& c : host) {
    if (c == ' ' || c == '\t') c = '_';
  }
  return host.empty() ? "-" : host;
}

}  // namespace

std::string ProcessOwner() {
  try {
    // Process times live as long as the process: no boot identity or pid namespace is needed.
    return std::to_string(GetCurrentProcessId()) + " " +
           std::to_string(CreationTime(GetCurrentProcess())) + " - - " + HostName();
  } catch (...) {
    return "";
  }
}

sys::OwnerState OwnerOf(const std::string& owner) {
  try {
    std::istringstream fields(owner);
    unsigned long long pid = 0;
    std::string start, boot, pidns, host;
    if (!(fields >> pid >> start >> boot >> pidns) || pid == 0 || start == "0") {
      return sys::OwnerState::kUnreadable;
    }
    if ((fields >> host) && host != HostName()) return sys::OwnerState::kElsewhere;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) {
      // No such process; another user's that may not be looked at may still be the one.
      return GetLastError() == ERROR_INVALID_PARAMETER ? sys::OwnerState::kGone
                                                       : sys::OwnerState::kRunning;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    const std::uint64_t created = CreationTime(process);
    CloseHandle(process);
    if (created == 0) return sys::OwnerState::kRunning;
    if (std::to_string(created) != start) return sys::OwnerState::kGone;
    return running ? sys::OwnerState::kRunning : sys::OwnerState::kGone;
  } catch (...) {
    return sys::OwnerState::kRunning;
  }
}

}  // namespace velmora::win
