#include <filesystem>
#include <string>
#include <system_error>

#include "platform/libreoffice/office_backend.h"
#include "platform/system.h"

namespace velmora::office {

std::string ComponentDir() {
  // The folder of the module that holds this code (the private folder itself for the
  // backend module; else beside the library that holds it), or, for a program that carries
  // the code itself, the library folder beside the program's folder. (For a program started
  // through PATH the module's own name may be a bare name: its folder is then taken from
  // /proc/self/exe.)
  std::error_code ec;
  const std::string exe_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  std::string first;
  for (const std::string& base : {sys::ModuleFolder(), exe_dir}) {
    if (base.empty()) continue;
    for (const std::string& dir : {base, base + "/velmora", base + "/../lib/velmora",
                                   base + "/" VELMORA_BINDIR_TO_LIBDIR "/velmora"}) {
      if (std::filesystem::is_regular_file(dir + "/services.rdb", ec)) {
        return std::filesystem::weakly_canonical(dir, ec).string();
      }
      if (first.empty() && dir != base) first = dir;
    }
  }
  return first;
}

}  // namespace velmora::office
