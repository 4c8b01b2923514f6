/*
 * Keeps a random identifier in a small file inside a folder and returns the same one on later
 * calls. PageFolderIdentity asks ReadId first; only when that gives "" does it write a new
 * identifier to a temporary file beside the final name and hard-link it into place. The contents
 * are synced before the link and the folder after it, so the name does not appear ahead of its
 * text. System calls that fail here surface as Error with the errno text.
 */
#include "folder_identity.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/file_system.h"

namespace velmora::cli {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what, int number) {
  throw Error(errc::kInvalidCall, "Velmora", what + ": " + std::strerror(number));
}

// A descriptor closed with its scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Each byte gives two digits, high half first: 0xa7 becomes "a7", so 16 bytes make 32 characters.
std::string RandomId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("no random bytes from the system", errno);
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

// The identity in an identity file, "" when there is none (no file, or an empty one).
std::string ReadId(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0) {
    // Only a missing file counts as no identity. Another failure, such as a symbolic link refused
    // by O_NOFOLLOW, throws instead of leading to a new identifier.
    if (errno == ENOENT) return "";
    ThrowErrno("the page folder's identity " + path + " cannot be read", errno);
  }
  char buffer[128];
  const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
  if (n < 0) ThrowErrno("the page folder's identity " + path + " cannot be read", errno);
  std::string id(buffer, static_cast<std::size_t>(n));
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

void SyncPath(const std::string& path, int flags) {
  Fd fd{::open(path.c_str(), flags | O_CLOEXEC)};
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) ThrowErrno(path + " cannot be synced", errno);
}

}  // namespace

std::string PageFolderIdentity(const std::string& folder) {
  if (!fs::FolderExists(folder)) fs::CreateFolder(folder);
  const std::string base = folder.ends_with("/") ? folder : folder + "/";
  const std::string path = base + kFolderIdFile;
  if (std::string id = ReadId(path); !id.empty()) return id;
  const std::string id = RandomId();
  const std::string own = path + "." + RandomId().substr(0, 8);
  {
    Fd file{::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
    if (file.fd < 0) ThrowErrno("the page folder's identity cannot be made in " + folder, errno);
    const std::string text = id + "\n";
    if (::write(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(file.fd) != 0) {
      // Saved first, because unlink may overwrite errno.
      const int number = errno;
      ::unlink(own.c_str());
      ThrowErrno("the page folder's identity cannot be written in " + folder, number);
    }
  }
  // link fails with EEXIST when the name is taken, whereas rename would replace an identity that
  // another process may already have read.
  const int linked = ::link(own.c_str(), path.c_str());
  const int number = errno;
  ::unlink(own.c_str());
  if (linked != 0 && number != EEXIST) {
    ThrowErrno("the page folder's identity cannot be made in " + folder, number);
  }
  // The new name is an entry of the folder, which the fsync of the file does not cover.
  SyncPath(base, O_RDONLY | O_DIRECTORY);
  // Another first writer may have won: its identity is the folder's.
  return linked == 0 ? id : ReadId(path);
}

}  // namespace velmora::cli
