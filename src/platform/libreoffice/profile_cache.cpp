#include "platform/libreoffice/profile_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <rtl/digest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

#include "platform/system.h"

namespace velmora::office {

namespace {

// What an entry holds besides the profile: the key it was prepared for, written last.
constexpr const char* kMarker = "key";
constexpr const char* kProfile = "profile";
constexpr const char* kVelmora = "velmora";
// Temporary folders of writers (".new-") and entries being removed (".old-"), beside the
// entries. Each is removed at once when its writing or removal fails; only a writer or
// remover killed halfway leaves one, which writers remove once it has lain for this long.
constexpr std::chrono::hours kLeftoverAge{1};
// Changed whenever what the pool does to a prepared profile changes, so that profiles
// prepared by an older Velmora are not used.
constexpr const char* kFormat = "velmora prepared office profile 1";

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A file descriptor, closed with it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// A folder listing, closed with it (it owns the descriptor it was opened on).
class Listing {
 public:
  // Lists the folder open as dir_fd, on a descriptor of its own.
  explicit Listing(int dir_fd) {
    const int fd = ::openat(dir_fd, ".", kDirFlags);
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    if (!dir_) ::close(fd);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir_) ::closedir(dir_);
  }
  explicit operator bool() const { return dir_ != nullptr; }

  // The names in the folder but "." and ".."; false when the folder could not be read whole.
  bool Names(std::vector<std::string>* names) {
    if (!dir_) return false;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (!entry) return errno == 0;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
  }

 private:
  DIR* dir_ = nullptr;
};

// Nobody but root and the effective user can change this folder (owner is the user, or root
// too when root may own it), and it is no link (those are not opened).
bool Private(const struct stat& st, bool root_may_own) {
  const bool owner = st.st_uid == ::geteuid() || (root_may_own && st.st_uid == 0);
  return S_ISDIR(st.st_mode) && owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the folder name in the folder open as dir_fd, without following a link, and checks
// it as Private does; makes it (mode 0700) first when make is set and it is missing.
Fd OpenChecked(int dir_fd, const std::string& name, bool make, bool root_may_own) {
  if (name.empty() || name == "." || name == "..") return Fd();
  Fd fd(::openat(dir_fd, name.c_str(), kDirFlags));
  if (!fd && errno == ENOENT && make) {
    if (::mkdirat(dir_fd, name.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
    fd = Fd(::openat(dir_fd, name.c_str(), kDirFlags));
  }
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !Private(st, root_may_own)) return Fd();
  return fd;
}

// The velmora folder of the cache folder cache_dir (an absolute path), reached from the root
// folder one name at a time as the header describes; made, with the cache folder, when
// missing. No descriptor when any folder on the way is not safe.
Fd OpenVelmoraFolder(const std::string& cache_dir) {
  if (cache_dir.empty() || cache_dir[0] != '/') return Fd();
  std::vector<std::string> names;
  std::istringstream parts(cache_dir);
  for (std::string name; std::getline(parts, name, '/');) {
    if (!name.empty()) names.push_back(name);
  }
  if (names.empty()) return Fd();  // the root folder is no cache folder
  Fd dir(::open("/", kDirFlags));
  struct stat st;
  if (!dir || ::fstat(dir.get(), &st) != 0 || !Private(st, true)) return Fd();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool cache = i + 1 == names.size();
    dir = OpenChecked(dir.get(), names[i], cache, !cache);
    if (!dir) return Fd();
  }
  return OpenChecked(dir.get(), kVelmora, true, false);
}

// Removes what the folder open as dir_fd holds; false when anything is left.
bool EmptyFolder(int dir_fd) {
  std::vector<std::string> names;
  Listing listing(dir_fd);
  if (!listing.Names(&names)) return false;
  bool emptied = true;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) emptied = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // A folder that a copy made read-only (as its source was) is opened up to be emptied.
      Fd sub(::openat(dir_fd, name.c_str(), kDirFlags));
      if (!sub && errno == EACCES && ::fchmodat(dir_fd, name.c_str(), 0700, 0) == 0) {
        sub = Fd(::openat(dir_fd, name.c_str(), kDirFlags));
      }
      if (sub) ::fchmod(sub.get(), 0700);
      if (!sub || !EmptyFolder(sub.get()) || ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        emptied = false;
      }
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      emptied = false;
    }
  }
  return emptied;
}

// Removes the folder name and all it holds from the folder open as dir_fd; never follows a
// link (a link of that name is removed itself).
void RemoveTree(int dir_fd, const std::string& name) {
  const Fd sub(::openat(dir_fd, name.c_str(), kDirFlags));
  if (sub) {
    EmptyFolder(sub.get());
    ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
  } else if (errno == ELOOP || errno == ENOTDIR) {
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
}

// Copies the file name of the folder open as from_dir into the folder open as to_dir.
bool CopyFile(int from_dir, int to_dir, const std::string& name, mode_t mode) {
  const Fd from(::openat(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!from || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const Fd to(
      ::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(to.get(), buffer + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      written += w;
    }
  }
  return ::fchmod(to.get(), mode & 0777) == 0;
}

// Copies what the folder open as from_dir holds into the (empty) folder open as to_dir:
// folders, plain files and symbolic links (as links), with their permissions. False at the
// first thing that cannot be copied.
bool CopyTree(int from_dir, int to_dir) {
  std::vector<std::string> names;
  Listing listing(from_dir);
  if (!listing.Names(&names)) return false;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(to_dir, name.c_str(), 0700) != 0) return false;
      const Fd from(::openat(from_dir, name.c_str(), kDirFlags));
      const Fd to(::openat(to_dir, name.c_str(), kDirFlags));
      if (!from || !to || !CopyTree(from.get(), to.get())) return false;
      if (::fchmod(to.get(), st.st_mode & 0777) != 0) return false;
    } else if (S_ISREG(st.st_mode)) {
      if (!CopyFile(from_dir, to_dir, name, st.st_mode)) return false;
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlinkat(from_dir, name.c_str(), target, sizeof target);
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
      target[n] = '\0';
      if (::symlinkat(target, to_dir, name.c_str()) != 0) return false;
    } else {
      return false;  // a pipe, socket or device is no part of a profile
    }
  }
  return true;
}

// The text of the file name in the folder open as dir_fd, no link followed; "" when it
// cannot be read.
std::string ReadAt(int dir_fd, const std::string& name) {
  const Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return n == 0 ? text : "";
}

std::string ReadAll(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return "";
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The entry name in the folder open as velmora_fd when it is complete for key: a private
// folder with the marker naming key and a profile folder.
Fd OpenCompleteEntry(int velmora_fd, const std::string& name, const std::string& key) {
  Fd entry = OpenChecked(velmora_fd, name, false, false);
  if (!entry || ReadAt(entry.get(), kMarker) != key) return Fd();
  struct stat st;
  if (::fstatat(entry.get(), kProfile, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    return Fd();
  }
  return entry;
}

// "size mtime inode" of a file of the installation; "" when it cannot be read.
std::string FileStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

// The build id line of the installation's version file ("buildid=..."); "" when none.
std::string BuildId(const std::string& program_dir) {
  std::istringstream lines(ReadAll(program_dir + "/versionrc"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("buildid=", 0) == 0) return line.substr(8);
  }
  return "";
}

// The key of the installation: an upgraded, rebuilt or reinstalled office has another. The
// version and build id are what the office itself says it is; packages may keep those across
// a rebuild, so the size, modification time and inode of the office program, its main
// library and its installation's configuration (which every upgrade rewrites) go in too. The
// installation's folder tells two installations apart.
std::string InstallationKey(const std::string& program_dir, const std::string& version) {
  std::string key = std::string(kFormat) + "\n";
  key += "program " + program_dir + "\n";
  key += "version " + version + "\n";
  key += "build " + BuildId(program_dir) + "\n";
  for (const char* file :
       {"/soffice.bin", "/libmergedlo.so", "/versionrc", "/../share/registry/main.xcd"}) {
    const std::string stamp = FileStamp(program_dir + file);
    // The program itself must be there; the others may be missing from some packagings.
    if (stamp.empty() && std::string(file) == "/soffice.bin") return "";
    key += std::string("file ") + file + " " + stamp + "\n";
  }
  return key;
}

// Hexadecimal MD5 of text, the name of an entry (not a secret: the folder is private).
std::string Digest(const std::string& text) {
  sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
  rtl_digest_MD5(text.data(), static_cast<sal_uInt32>(text.size()), digest, sizeof digest);
  std::string hex;
  for (sal_uInt8 byte : digest) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

// A name for a temporary folder beside the entries; "" when no random name can be had.
std::string TemporaryName(const char* prefix) {
  try {
    return prefix + sys::RandomHex(8);
  } catch (...) {
    return "";
  }
}

// Renames the entry name of the folder open as velmora_fd aside, where no reader finds it
// any more, and removes it.
void RemoveEntry(int velmora_fd, const std::string& name) {
  const std::string aside = TemporaryName(".old-");
  if (aside.empty()) return;
  if (::renameat(velmora_fd, name.c_str(), velmora_fd, aside.c_str()) != 0) return;  // gone
  RemoveTree(velmora_fd, aside);
}

// Removes the temporary folders that writers and removers killed halfway left behind.
void RemoveOldLeftovers(int velmora_fd) {
  std::vector<std::string> names;
  Listing listing(velmora_fd);
  listing.Names(&names);
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : names) {
    if (name.rfind(".new-", 0) != 0 && name.rfind(".old-", 0) != 0) continue;
    struct stat st;
    if (::fstatat(velmora_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (now - st.st_mtim.tv_sec > std::chrono::seconds(kLeftoverAge).count()) {
      RemoveTree(velmora_fd, name);
    }
  }
}

}  // namespace

ProfileCache ProfileCache::Open(const std::string& program_dir, const std::string& office_version) {
  ProfileCache cache;
  // A relative XDG_CACHE_HOME is ignored, as the base directory convention asks.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    cache.cache_dir_ = xdg;
  } else if (home && home[0] == '/') {
    cache.cache_dir_ = std::string(home) + "/.cache";
  } else {
    return cache;
  }
  cache.key_ = InstallationKey(program_dir, office_version);
  if (cache.key_.empty() || !OpenVelmoraFolder(cache.cache_dir_)) return cache;
  cache.entry_ = "office-profile-" + Digest(cache.key_);
  return cache;
}

bool ProfileCache::Has() const {
  if (!usable()) return false;
  const Fd velmora = OpenVelmoraFolder(cache_dir_);
  return velmora && OpenCompleteEntry(velmora.get(), entry_, key_);
}

bool ProfileCache::CopyTo(const std::string& dest) const {
  if (!usable()) return false;
  const Fd velmora = OpenVelmoraFolder(cache_dir_);
  if (!velmora) return false;
  const Fd entry = OpenCompleteEntry(velmora.get(), entry_, key_);
  if (!entry) return false;
  const Fd profile(::openat(entry.get(), kProfile, kDirFlags));
  if (!profile || ::mkdir(dest.c_str(), 0700) != 0) return false;
  const Fd to(::open(dest.c_str(), kDirFlags));
  struct stat made;
  if (!to || ::fstat(to.get(), &made) != 0 || made.st_uid != ::geteuid()) return false;
  if (!CopyTree(profile.get(), to.get())) return false;
  // Still the entry under its name, complete: another process may have dropped it
  // meanwhile (renamed aside before it is removed) and the copy may then miss part of it.
  struct stat copied, now;
  return ::fstat(entry.get(), &copied) == 0 &&
         ::fstatat(velmora.get(), entry_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         copied.st_dev == now.st_dev && copied.st_ino == now.st_ino &&
         ReadAt(entry.get(), kMarker) == key_;
}

void ProfileCache::Keep(const std::string& profile_dir) const {
  if (!usable()) return;
  const Fd velmora = OpenVelmoraFolder(cache_dir_);
  if (!velmora || OpenCompleteEntry(velmora.get(), entry_, key_)) return;
  const Fd from(::open(profile_dir.c_str(), kDirFlags));
  if (!from) return;
  RemoveOldLeftovers(velmora.get());
  const std::string temp = TemporaryName(".new-");
  if (temp.empty() || ::mkdirat(velmora.get(), temp.c_str(), 0700) != 0) return;
  bool written = false;
  {
    const Fd folder(::openat(velmora.get(), temp.c_str(), kDirFlags));
    if (folder && ::mkdirat(folder.get(), kProfile, 0700) == 0) {
      const Fd to(::openat(folder.get(), kProfile, kDirFlags));
      written = to && CopyTree(from.get(), to.get());
    }
    if (written) {
      const Fd marker(::openat(folder.get(), kMarker,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      written = marker && ::write(marker.get(), key_.data(), key_.size()) ==
                              static_cast<ssize_t>(key_.size());
    }
  }
  if (written && ::renameat(velmora.get(), temp.c_str(), velmora.get(), entry_.c_str()) != 0) {
    // Another process got there first, or an incomplete entry is in the way: that one is
    // replaced, a complete one kept.
    written = !OpenCompleteEntry(velmora.get(), entry_, key_) &&
              (RemoveEntry(velmora.get(), entry_),
               ::renameat(velmora.get(), temp.c_str(), velmora.get(), entry_.c_str()) == 0);
  }
  if (!written) RemoveTree(velmora.get(), temp);
}

void ProfileCache::Drop() const {
  if (!usable()) return;
  const Fd velmora = OpenVelmoraFolder(cache_dir_);
  if (velmora) RemoveEntry(velmora.get(), entry_);
}

}  // namespace velmora::office
