// The system services of platform/system.h on POSIX systems.
#include "platform/system.h"

#include <dlfcn.h>
#include <link.h>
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
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ModuleFolder), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0) {
    return ".";
  }
  // Linked into the program itself, the loader names the program as it was started (its
  // argv[0], a bare name when found through PATH, relative to the folder it started in), so
  // the program's own file is asked for instead. The program's entry has an empty name.
  const bool in_program = map != nullptr && (map->l_name == nullptr || map->l_name[0] == '\0');
  std::error_code ec;
  std::filesystem::path path;
  if (in_program) {
    path = std::filesystem::read_symlink("/proc/self/exe", ec);
  } else if (info.dli_fname != nullptr) {
    path = std::filesystem::canonical(info.dli_fname, ec);
  } else {
    return ".";
  }
  if (ec || path.empty()) return ".";
  return path.parent_path().string();
}

}  // namespace velmora::sys
