// The system services of platform/system.h on POSIX systems.
#include "platform/system.h"

#include <dlfcn.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "platform/error.h"

namespace velmora::sys {

bool Is64BitWindows() {
  // There is no 32-bit registry view off Windows.
  return false;
}

void RandomBytes(void* out, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(errc::kInvalidCall, "Velmora", "no random bytes from the system");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) && info.dli_fname) {
    std::error_code ec;
    auto path = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return path.parent_path().string();
  }
  return ".";
}

}  // namespace velmora::sys
