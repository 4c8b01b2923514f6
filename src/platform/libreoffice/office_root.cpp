#include "platform/libreoffice/office_root.h"

#include <dirent.h>
#include <rtl/digest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/libreoffice/office_connection.h"

extern char** environ;

namespace velmora::office {

namespace {

// The folders below a profile root that stand in for the user's own in an office's
// environment: temporary files, and the base directories that the office and the libraries
// it loads (dconf, fontconfig, GLib) write to. Made with mode 0700 with the root, so that the
// office writes nothing outside its root.
constexpr const char* kTempFolder = "/tmp";
constexpr const char* kHomeFolders = "/xdg";
constexpr struct {
  const char* variable;
  const char* folder;
} kUserFolders[] = {
    {"XDG_CACHE_HOME", "/xdg/cache"},
    {"XDG_CONFIG_HOME", "/xdg/config"},
    {"XDG_DATA_HOME", "/xdg/data"},
    {"XDG_RUNTIME_DIR", "/xdg/runtime"},
};

// Removes the tree at path; true when it is gone. Another process may be removing the same
// tree (an older pool's sweep, which takes no lock): what vanishes under the removal stops
// it, so it goes on while it makes progress.
bool RemoveTree(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return true;
    if (ec != std::errc::no_such_file_or_directory) break;
  }
  std::error_code ec;
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

int MakeOfficeFolders(const std::string& root, std::string* failed) {
  std::vector<std::string> folders = {root + kTempFolder, root + kHomeFolders};
  for (const auto& user : kUserFolders) folders.push_back(root + user.folder);
  for (const std::string& folder : folders) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
      const int error = errno;
      *failed = folder;
      return error;
    }
  }
  return 0;
}

std::vector<std::string> OfficeEnvironment(const std::string& root) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root + kHomeFolders,
                                  "TMPDIR=" + root + kTempFolder};
  for (const auto& user : kUserFolders) {
    env.push_back(std::string(user.variable) + "=" + root + user.folder);
  }
  // Of the host's, only what chooses the language, the formats of numbers and dates, and the
  // time zone; and the page converter's test-only hook (VELMORA_TEST_OFFICE_ENDS, which only
  // makes the office end on a document that carries its marker), for the tests of offices
  // that end while loading.
  for (char** var = environ; var && *var; ++var) {
    const std::string_view entry(*var);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name.size() < entry.size() &&
        (name == "LANG" || name == "LANGUAGE" || name == "TZ" || name.starts_with("LC_") ||
         name == "VELMORA_TEST_OFFICE_ENDS")) {
      env.emplace_back(entry);
    }
  }
  return env;
}

std::vector<std::string> OfficeArguments(const std::string& root, const std::string& accept) {
  std::vector<std::string> argv = {
      kOfficeProgram,
      "--headless",
      "--invisible",
      "--norestore",
      "--nologo",
      "--nodefault",
      "--nolockcheck",
      "-env:UserInstallation=" + FileUrl(root + "/profile"),
      "-env:UNO_SHARED_PACKAGES_CACHE=" + FileUrl(root + "/shared-packages"),
  };
  if (!accept.empty()) argv.push_back("--accept=" + accept);
  return argv;
}

std::string PipePrefix() {
  return "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_";
}

std::vector<std::string> ProfilePipeSockets(const std::string& profile_url) {
  const rtl::OUString url = ToOUString(profile_url);
  sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
  rtl_digest_MD5(url.getStr(), static_cast<sal_uInt32>(url.getLength()) * sizeof(sal_Unicode),
                 digest, sizeof digest);
  std::string unpadded, padded;
  for (sal_uInt8 byte : digest) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%x", byte);
    unpadded += digits;
    std::snprintf(digits, sizeof digits, "%02x", byte);
    padded += digits;
  }
  std::vector<std::string> paths = {PipePrefix() + "SingleOfficeIPC_" + unpadded};
  if (padded != unpadded) paths.push_back(PipePrefix() + "SingleOfficeIPC_" + padded);
  return paths;
}

std::vector<std::string> ListeningSockets(pid_t pid) {
  const std::string prefix = PipePrefix();
  std::set<std::string> inodes;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(fd_dir.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      char target[128];
      const std::string link = fd_dir + "/" + entry->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string_view text(target, static_cast<std::size_t>(n));
      if (text.starts_with("socket:[") && text.ends_with("]")) {
        inodes.emplace(text.substr(8, text.size() - 9));
      }
    }
    ::closedir(dir);
  }
  std::vector<std::string> paths;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/unix");
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, st, inode, path;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> st >> inode >> path)) continue;
    if (inodes.count(inode) && path.starts_with(prefix) &&
        std::find(paths.begin(), paths.end(), path) == paths.end()) {
      paths.push_back(path);
    }
  }
  return paths;
}

void RemoveLeftovers(const std::string& root_dir, const std::vector<std::string>& sockets) {
  for (const std::string& path : sockets) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
      ::unlink(path.c_str());
    }
  }
  if (root_dir.empty()) return;
  // The owner file goes last: a removal cut short (the host killed meanwhile) or failed
  // leaves a root that the next pool still recognises as stale and removes, and the list of
  // its sockets just before it.
  std::error_code ignored;
  bool emptied = true;
  for (auto it = std::filesystem::directory_iterator(root_dir, ignored);
       !ignored && it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name != "owner" && name != "sockets" && !RemoveTree(it->path())) emptied = false;
  }
  if (ignored || !emptied) return;
  std::filesystem::remove(root_dir + "/sockets", ignored);
  std::filesystem::remove(root_dir + "/owner", ignored);
  RemoveTree(root_dir);
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& line : lines) out << line << "\n";
}

}  // namespace velmora::office
