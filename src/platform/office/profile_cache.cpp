#include "platform/office/profile_cache.h"

#include <fcntl.h>
#include <rtl/digest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system.h"

namespace velmora::office {

namespace {

namespace fs = std::filesystem;

// What an entry holds besides the profile: the key it was prepared for, written last.
constexpr const char* kMarker = "/key";
constexpr const char* kProfile = "/profile";
// Temporary folders of writers (".new-") and entries being removed (".old-"), beside the
// entries. A writer or remover killed halfway leaves one; writers remove those that have
// lain for this long.
constexpr std::chrono::hours kLeftoverAge{1};
// Changed whenever what the pool does to a prepared profile changes, so that profiles
// prepared by an older Velmora are not used.
constexpr const char* kFormat = "velmora prepared office profile 1";

// A folder of the effective user that nobody else can write to, and no symbolic link; made
// (mode 0700) when missing and make is set.
bool SafeFolder(const std::string& path, bool make) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !make) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(path.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// "size mtime inode" of a file of the installation; "" when it cannot be read.
std::string FileStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

std::string ReadAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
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

// Renames path aside, where no reader finds it any more, and removes it.
void RemoveEntry(const std::string& dir, const std::string& path) {
  std::error_code ec;
  std::string aside;
  try {
    aside = dir + "/.old-" + sys::RandomHex(8);
  } catch (...) {
    return;
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) return;  // gone already
  fs::remove_all(aside, ec);
}

// Removes the temporary folders that writers and removers killed halfway left behind.
void RemoveOldLeftovers(const std::string& dir) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".new-", 0) != 0 && name.rfind(".old-", 0) != 0) continue;
    std::error_code ignored;
    const auto changed = fs::last_write_time(it->path(), ignored);
    if (!ignored && now - changed > kLeftoverAge) fs::remove_all(it->path(), ignored);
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
  while (cache.cache_dir_.size() > 1 && cache.cache_dir_.back() == '/') cache.cache_dir_.pop_back();
  cache.dir_ = cache.cache_dir_ + "/velmora";
  cache.key_ = InstallationKey(program_dir, office_version);
  if (cache.key_.empty() || !cache.Safe()) return cache;
  cache.entry_ = cache.dir_ + "/office-profile-" + Digest(cache.key_);
  return cache;
}

bool ProfileCache::Safe() const {
  return !dir_.empty() && SafeFolder(cache_dir_, true) && SafeFolder(dir_, true);
}

std::string ProfileCache::Find() const {
  if (!usable() || !Safe() || !SafeFolder(entry_, false)) return "";
  if (ReadAll(entry_ + kMarker) != key_) return "";
  struct stat st;
  const std::string profile = entry_ + kProfile;
  if (::lstat(profile.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return profile;
}

void ProfileCache::Keep(const std::string& profile_dir) const {
  if (!usable() || !Find().empty()) return;  // Find checks the folders again
  RemoveOldLeftovers(dir_);
  std::string temp = dir_ + "/.new-XXXXXX";
  if (::mkdtemp(temp.data()) == nullptr) return;  // mode 0700
  std::error_code ec;
  fs::copy(profile_dir, temp + kProfile,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  bool written = !ec;
  if (written) {
    const std::string marker = temp + kMarker;
    const int fd =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    written = fd >= 0 && ::write(fd, key_.data(), key_.size()) == static_cast<ssize_t>(key_.size());
    if (fd >= 0 && ::close(fd) != 0) written = false;
  }
  if (written && ::rename(temp.c_str(), entry_.c_str()) != 0) {
    // Another process got there first, or an incomplete entry is in the way: that one is
    // replaced, a complete one kept.
    written =
        Find().empty() && (RemoveEntry(dir_, entry_), ::rename(temp.c_str(), entry_.c_str()) == 0);
  }
  if (!written) fs::remove_all(temp, ec);
}

void ProfileCache::Drop() const {
  if (!usable() || !Safe()) return;
  RemoveEntry(dir_, entry_);
}

}  // namespace velmora::office
