// The own-tree check of the POSIX Env (platform/own_tree.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix_env.h"

namespace velmora::posix {

namespace {

// Why the entry name of the folder folder_fd (its path: path) is not the user's own, or
// nullopt; a folder is then walked through a descriptor of its own.
std::optional<std::string> Foreign(int folder_fd, const char* name, const std::string& path,
                                   int depth);

std::optional<std::string> WhyNotOwn(const struct stat& st, const std::string& path) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  // A folder writable by its group is the user's own only when that group is the user's
  // (a personal group, as each user has by default).
  const bool group_writes = (st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid();
  if (S_ISDIR(st.st_mode) && ((st.st_mode & S_IWOTH) != 0 || group_writes)) {
    return path + " is a folder that other users may write to";
  }
  return std::nullopt;
}

std::optional<std::string> WalkFolder(int fd, const std::string& path, int depth) {
  // Deeper than any installation goes: taken as something planted to exhaust the walk.
  if (depth > 64) return path + " lies too deep to be checked";
  const int listing_fd = ::dup(fd);
  if (listing_fd < 0) return path + " cannot be read: " + std::strerror(errno);
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    ::close(listing_fd);
    return path + " cannot be read: " + std::strerror(errno);
  }
  std::optional<std::string> found;
  while (!found) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) found = path + " cannot be read: " + std::strerror(errno);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    found = Foreign(fd, entry->d_name, path + "/" + entry->d_name, depth + 1);
  }
  ::closedir(dir);
  return found;
}

std::optional<std::string> Foreign(int folder_fd, const char* name, const std::string& path,
                                   int depth) {
  struct stat st;
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return path + " cannot be looked at: " + std::strerror(errno);
  }
  if (auto why = WhyNotOwn(st, path)) return why;
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return path + " cannot be opened: " + std::strerror(errno);
  // What was opened must be what was looked at, not something put there since.
  struct stat opened;
  std::optional<std::string> found;
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    found = path + " changed while it was checked";
  } else if (auto why = WhyNotOwn(opened, path)) {
    found = why;
  } else {
    found = WalkFolder(fd, path, depth);
  }
  ::close(fd);
  return found;
}

}  // namespace

std::optional<std::string> ForeignEntry(const std::string& root) {
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return path + " cannot be looked at: " + std::strerror(errno);
  }
  return Foreign(AT_FDCWD, path.c_str(), path, 0);
}

}  // namespace velmora::posix
