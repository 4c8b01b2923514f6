// The system services of the POSIX Env: random bytes, the module's folder, process owners.

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/posix/posix_env.h"

namespace velmora::posix {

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

namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// The start time of process pid in clock ticks since boot (field 22 of its stat); "" when
// there is no such process or its stat cannot be read.
std::string StartTimeOf(pid_t pid) {
  const std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
  }
  return field;
}

// Whether process pid of this pid namespace has provably ended: no stat of it to read and
// no process of that id to signal. A process that /proc hides (hidepid) or that may not be
// signalled (another user's) may still be the one, and counts as running.
bool HasEnded(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  if (::access(stat.c_str(), F_OK) == 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string BootId() {
  return FirstLine("/proc/sys/kernel/random/boot_id");
}

std::string PidNamespace() {
  char target[64];
  const ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "-";
}

// The host's name and its machine identity: two hosts may share a folder, and a name alone
// may repeat (containers made from one image share the machine identity instead).
std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::string machine = FirstLine("/etc/machine-id");
  if (machine.empty()) machine = "-";
  std::string host = std::string(name) + "/" + machine;
  for (char& c : host) {
    if (c == ' ' || c == '\t') c = '_';
  }
  return host;
}

std::string OrDash(std::string text) {
  return text.empty() ? "-" : text;
}

}  // namespace

std::string ProcessOwner() {
  try {
    return std::to_string(::getpid()) + " " + OrDash(StartTimeOf(::getpid())) + " " +
           OrDash(BootId()) + " " + PidNamespace() + " " + HostName();
  } catch (...) {
    return "";
  }
}

sys::OwnerState OwnerOf(const std::string& owner) {
  try {
    std::istringstream fields(owner);
    long long pid = 0;
    std::string start, boot, pidns, host;
    if (!(fields >> pid >> start >> boot >> pidns) || pid <= 0 || start == "-") {
      return sys::OwnerState::kUnreadable;
    }
    if ((fields >> host) && host != HostName()) return sys::OwnerState::kElsewhere;
    // Another boot may be an earlier one of this host, or a clone of this machine (the same
    // name and machine identity) running now on the same folders: nothing tells them apart,
    // so it is not this process's to judge.
    if (boot != BootId() || boot == "-") return sys::OwnerState::kElsewhere;
    const std::string ours = PidNamespace();
    if (pidns != ours || ours == "-") return sys::OwnerState::kElsewhere;
    const pid_t id = static_cast<pid_t>(pid);
    if (static_cast<long long>(id) != pid) return sys::OwnerState::kUnreadable;
    const std::string now = StartTimeOf(id);
    if (!now.empty()) return now == start ? sys::OwnerState::kRunning : sys::OwnerState::kGone;
    // No stat read: gone only when no such process is there at all.
    return HasEnded(id) ? sys::OwnerState::kGone : sys::OwnerState::kRunning;
  } catch (...) {
    return sys::OwnerState::kRunning;
  }
}

}  // namespace velmora::posix
