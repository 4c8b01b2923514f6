#include "platform/libreoffice/stale_roots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/libreoffice/office_root.h"
#include "platform/libreoffice/process_keeper.h"
#include "platform/system.h"

namespace velmora::office {

namespace {

// A profile root is made and its owner written at once; one without a readable owner that has
// not changed for this long was left by a host killed in between (or by a removal cut short
// after the owner went), and is removed.
constexpr std::chrono::minutes kOwnerlessGrace{5};
// How long a sweep waits for another process that is removing the same stale root.
constexpr std::chrono::seconds kSweepWait{30};

// Who made a profile root: the host process's owner line (sys::ProcessOwner). A root whose
// host is gone (killed, or ended without running its exit handlers) is stale; the next pool
// in the same pid namespace removes it with the sockets it lists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

bool IsStale(const std::string& root, const struct stat& st) {
  const sys::OwnerState owner = sys::OwnerOf(ReadText(root + "/owner"));
  if (owner == sys::OwnerState::kUnreadable) {
    // The owner file is written first, so a root with anything else in it but no owner was
    // being removed (by a host or sweep cut short, or an older pool's sweep that went on
    // after a failure); an empty one is being made right now, unless it has lain like this
    // for long.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(root, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != "owner") return true;
    }
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - changed > kOwnerlessGrace;
  }
  // An earlier boot's, or a process's that has ended; a host of another pid namespace is not
  // this process's to judge.
  return owner == sys::OwnerState::kGone;
}

}  // namespace

void RemoveStaleLeftovers() {
  const std::string prefix = "velmora-office-";
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  for (auto it = std::filesystem::directory_iterator(temp, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 6) continue;
    const std::string root = it->path().string();
    // Every pool sweeps when it is made, so two processes may find the same stale root at
    // once. Each would remove what the other is removing, fail on what vanished under it,
    // and give up, the last after the owner file went: a root no sweep recognises again.
    // One removes it at a time, holding a lock on the root itself; another waits, then finds
    // it gone.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const auto give_up = Clock::now() + kSweepWait;
    bool locked = false;
    while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
           (errno == EINTR || errno == EWOULDBLOCK) && Clock::now() < give_up) {
      std::this_thread::sleep_for(kConnectRetry);
    }
    struct stat st, held;
    const bool same = locked && ::fstat(fd, &held) == 0 && ::lstat(root.c_str(), &st) == 0 &&
                      st.st_dev == held.st_dev && st.st_ino == held.st_ino;
    if (!same || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || !IsStale(root, st)) {
      ::close(fd);
      continue;
    }
    std::vector<std::string> sockets;
    std::ifstream list(root + "/sockets");
    const std::string pipe_prefix = PipePrefix();
    for (std::string line; std::getline(list, line);) {
      if (line.rfind(pipe_prefix, 0) == 0) sockets.push_back(line);
    }
    RemoveLeftovers(root, sockets);
    ::close(fd);
  }
}

}  // namespace velmora::office
