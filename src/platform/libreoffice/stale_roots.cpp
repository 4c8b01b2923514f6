#include "platform/libreoffice/stale_roots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/libreoffice/office_root.h"
#include "platform/owner_files.h"
#include "platform/system.h"

namespace velmora::office {

namespace {

// The socket list of a root names a few sockets; one larger than this is not one.
constexpr std::size_t kSocketListLimit = 64 * 1024;

// Who made a profile root: its owner file (platform/owner_files.h), written right after the
// root is made and before anything else in it, and removed last. A root whose host is gone
// (killed, or ended without running its exit handlers) is stale; the next pool in the same
// pid namespace removes it with the sockets it lists.
bool IsStale(const std::string& root, const struct stat& st) {
  const owner_files::Finding owner = owner_files::Judge(root + "/owner");
  if (owner.verdict == owner_files::Verdict::kGone) return true;
  if (owner.verdict == owner_files::Verdict::kAlive) return false;
  // No owner line: a root with anything else in it was being removed (by a host or sweep
  // cut short, or an older version's sweep that went on after a failure), as the owner is
  // written first; one holding nothing else is being made right now, unless it has lain
  // like this past the grace.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(root, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != "owner") return true;
  }
  return owner_files::PastGrace(static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

// The roots this process is removing now. Each removal holds a lock on its root, which a
// sweep that finds it held skips at once: another's lock is never waited on. A sweep on
// another thread of this process waits for this process's own removal instead, so that
// whichever sweep returns, the stale roots it saw are gone.
struct Removals {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<std::string> under_way;
};

Removals& TheRemovals() {
  // Never destroyed: a sweep may run on another thread while the process ends.
  static Removals* const removals = new Removals();
  return *removals;
}

}  // namespace

void WriteOwner(const std::string& root) {
  if (!owner_files::Make(root + "/owner")) {
    throw Error(errc::kInvalidCall, kSource, "the profile root " + root + " has an owner already");
  }
}

void RemoveStaleLeftovers() {
  const std::string prefix = "velmora-office-";
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  Removals& removals = TheRemovals();
  for (auto it = std::filesystem::directory_iterator(temp, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 6) continue;
    const std::string root = it->path().string();
    // Every pool sweeps when it is made, so two processes may find the same stale root at
    // once. Each would remove what the other is removing, fail on what vanished under it,
    // and give up, the last after the owner file went: a root no sweep recognises again.
    // One removes it at a time, holding a lock on the root itself; another skips it.
    const int fd =
        ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    // Another user's root is not looked into at all, nor locked.
    struct stat held;
    if (::fstat(fd, &held) != 0 || !S_ISDIR(held.st_mode) || held.st_uid != ::geteuid()) {
      continue;
    }
    {
      std::unique_lock lock(removals.mutex);
      removals.ended.wait(lock, [&] { return removals.under_way.count(root) == 0; });
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // held by another process
      removals.under_way.insert(root);
    }
    struct Done {
      Removals& removals;
      const std::string& root;
      int fd;
      ~Done() {
        ::flock(fd, LOCK_UN);
        {
          std::lock_guard lock(removals.mutex);
          removals.under_way.erase(root);
        }
        removals.ended.notify_all();
      }
    } done{removals, root, fd};
    struct stat st;
    const bool same =
        ::lstat(root.c_str(), &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino;
    if (!same || !IsStale(root, st)) continue;
    std::vector<std::string> sockets;
    const std::string pipe_prefix = PipePrefix();
    if (const std::optional<fs::OwnFileStart> list =
            CurrentEnv().ReadOwnFile(root + "/sockets", kSocketListLimit)) {
      std::istringstream lines(list->text);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(pipe_prefix, 0) == 0) sockets.push_back(line);
      }
    }
    RemoveLeftovers(root, sockets);
  }
}

}  // namespace velmora::office
