// The private folders of the POSIX Env (platform/private_folder.h): every call works on the
// folders' descriptors, so that no name is resolved twice.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/posix/posix_env.h"

namespace velmora::posix {

namespace {

// Two ways lead through this code. MakePrivateFolder opens the parent, creates the folder in it
// and hands both descriptors to a PosixPrivateFolder, whose methods reach files relative to them
// until its destructor empties and removes the folder. The free functions list, sync or remove a
// folder given by path, opening it afresh on each call. Opens refuse a symbolic link as the last
// component, and checks of type and owner are made on the opened descriptor where one is held.
// Most failures become SystemError with the errno of the failing call, so errno is saved before
// any cleanup that could overwrite it.
constexpr const char* kSource = "Velmora.FileSystem";

// A trailing slash would make the system resolve a link at the end of the path, so O_NOFOLLOW and
// lstat would no longer see it. "/tmp/x//" becomes "/tmp/x", while "/" stays as it is.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Removes everything inside the folder open as dir_fd (which it closes).
void EmptyFolder(int dir_fd) {
  // From here the stream owns dir_fd: it stays usable for the calls below, and closedir closes it.
  // Only when fdopendir fails must it be closed by hand.
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // A link is judged as a link, so it is unlinked below and its target is never entered. An
    // entry that cannot be examined is skipped, and the folder then stays, because only an empty
    // one can be removed.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The entry may have been swapped since fstatat, so the open refuses a link once more.
      int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The recursive call closes sub. If the open failed, the removal is still tried and succeeds
      // on an empty folder.
      if (sub >= 0) EmptyFolder(sub);
      ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

[[noreturn]] void ThrowRefused(const std::string& why, const std::string& path) {
  throw Error(errc::kPermissionDenied, kSource,
              StandardErrorText(errc::kPermissionDenied) + " (" + why + "): " + path);
}

// A file descriptor closed on every path.
struct Descriptor {
  // -1 means nothing is owned. Setting fd to -1 hands the descriptor on without closing it.
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same number twice, perhaps after it had been reused for another file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Opens source for reading through its folder, neither of them followed when it is a
// symbolic link, and proves it a plain file of this user's with one link.
int OpenPlainFile(const std::string& source) {
  const std::size_t slash = source.find_last_of('/');
  // "b.txt" gives the folder "." and "/b.txt" gives "/". For "/a//b.txt" the last slash is at 3,
  // so "/a/" is cut to "/a" and the name is "b.txt".
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                          : WithoutTrailingSeparators(source.substr(0, slash));
  const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  // O_PATH needs no read permission on the folder: the descriptor serves only as the starting
  // point for openat.
  Descriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    // Saved first because IsSymbolicLink calls lstat, which may change errno. The link is looked
    // for separately since the open can report it as ENOTDIR, just like a plain file in the
    // folder's place.
    const int err = errno;
    if (IsSymbolicLink(folder)) ThrowRefused("the folder is a symbolic link", folder);
    if (err == ENOENT) {
      throw Error(errc::kPathNotFound, kSource,
                  StandardErrorText(errc::kPathNotFound) + ": " + source);
    }
    throw SystemError(err, kSource, source);
  }
  // O_NONBLOCK: a FIFO planted under the name does not block the open.
  Descriptor file(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ELOOP) ThrowRefused("a symbolic link", source);
    throw SystemError(errno, kSource, source);
  }
  struct stat st;
  // The checks from here on read the open file, not its name, so replacing the name cannot change
  // what was checked.
  if (::fstat(file.fd, &st) != 0) throw SystemError(errno, kSource, source);
  if (!S_ISREG(st.st_mode)) ThrowRefused("not a plain file", source);
  if (st.st_nlink != 1) ThrowRefused("a file with other links", source);
  if (st.st_uid != ::geteuid()) ThrowRefused("a file of another user", source);
  // Clears O_NONBLOCK, which was wanted only for the open; F_SETFL leaves the access mode alone.
  if (::fcntl(file.fd, F_SETFL, 0) != 0) throw SystemError(errno, kSource, source);
  // Ownership passes to the caller, and file's destructor then finds -1 and closes nothing.
  const int fd = file.fd;
  file.fd = -1;
  return fd;
}

// Makes the entries of the folder open as dir_fd durable. A file system that keeps no
// entries to sync says EINVAL: there is nothing to do there.
void SyncEntries(int dir_fd, const std::string& path) {
  if (::fsync(dir_fd) != 0 && errno != EINVAL) throw SystemError(errno, kSource, path);
}

// Makes name inside the folder open as dir_fd durable: a plain file's bytes, a folder's
// files and folders all the way down and their entries; a link, or anything else, is left
// as it is. path names it in messages.
void SyncEntry(int dir_fd, const std::string& name, const std::string& path) {
  // O_NONBLOCK: a FIFO under the name does not block the open; it is left alone below.
  Descriptor entry(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (entry.fd < 0) {
    if (errno == ELOOP) return;  // a link: its entry is the folder's
    throw SystemError(errno, kSource, path);
  }
  struct stat st;
  if (::fstat(entry.fd, &st) != 0) throw SystemError(errno, kSource, path);
  if (S_ISREG(st.st_mode)) {
    if (::fdatasync(entry.fd) != 0) throw SystemError(errno, kSource, path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  // The names are gathered and the listing closed before the recursion, so each level keeps one
  // descriptor open instead of two and a throw from below leaves no stream behind.
  std::vector<std::string> names;
  {
    // Opening "." gives a separate descriptor for closedir to close, while entry.fd stays open for
    // the recursion and the final sync.
    const int list_fd = ::openat(entry.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) throw SystemError(errno, kSource, path);
    DIR* dir = ::fdopendir(list_fd);
    if (!dir) {
      const int err = errno;
      ::close(list_fd);
      throw SystemError(err, kSource, path);
    }
    while (dirent* e = ::readdir(dir)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
  }
  for (const std::string& n : names) SyncEntry(entry.fd, n, path + "/" + n);
  // The contents come first and the entries last; any failure before this throws and skips it.
  SyncEntries(entry.fd, path);
}

}  // namespace

// Syncs the folder's entries only, such as names just moved in, not the bytes of the files they
// name.
void SyncFolder(const std::string& path) {
  const std::string folder = WithoutTrailingSeparators(path);
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) {
    const int err = errno;
    if (IsSymbolicLink(folder)) {
      throw Error(errc::kPermissionDenied, kSource,
                  "The folder " + folder + " is a symbolic link, which is not followed");
    }
    if (err == ENOENT) {
      throw Error(errc::kPathNotFound, kSource,
                  StandardErrorText(errc::kPathNotFound) + ": " + folder);
    }
    throw SystemError(err, kSource, folder);
  }
  SyncEntries(fd.fd, folder);
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return ::lstat(WithoutTrailingSeparators(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A folder that cannot be opened gives the same empty list as an empty one.
std::vector<fs::FolderEntry> ListFolder(const std::string& folder) {
  std::vector<fs::FolderEntry> entries;
  const int dir_fd = ::open(WithoutTrailingSeparators(folder).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return entries;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return entries;
  }
  try {
    while (dirent* entry = ::readdir(dir)) {
      fs::FolderEntry e;
      e.name = entry->d_name;
      if (e.name == "." || e.name == "..") continue;
      unsigned char type = entry->d_type;
      // Some file systems do not fill in d_type, so the type is asked for without following a
      // link. Whatever is neither folder nor link becomes DT_REG here, which leaves both flags
      // false.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dir_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      e.folder = type == DT_DIR;
      e.link = type == DT_LNK;
      entries.push_back(std::move(e));
    }
  } catch (...) {
    // An exception gives an empty list rather than part of one, and the stream is still closed
    // below.
    entries.clear();
  }
  ::closedir(dir);
  return entries;
}

bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept {
  // The name must be a single component: "..", or "a/b", would lead out of parent or past the one
  // folder checked.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return false;
  }
  try {
    Descriptor parent_fd(::open(WithoutTrailingSeparators(parent).c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent_fd.fd < 0) return false;
    const int fd =
        ::openat(parent_fd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that is already gone counts as removed; a link or a plain file under the name gives
    // another errno and so false.
    if (fd < 0) return errno == ENOENT;
    struct stat st;
    // The owner is read from the open descriptor, the same one that is then emptied.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
      ::close(fd);
      return false;
    }
    // EmptyFolder closes fd, so it must not be used or closed after this.
    EmptyFolder(fd);
    return ::unlinkat(parent_fd.fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
  } catch (...) {
    return false;
  }
}

namespace {

// The folder and its parent, both held open.
class PosixPrivateFolder final : public PrivateDirectory {
 public:
  // Takes ownership of both descriptors; the destructor closes them.
  PosixPrivateFolder(std::string parent, std::string name, int parent_fd, int fd)
      : parent_(std::move(parent)), name_(std::move(name)), parent_fd_(parent_fd), fd_(fd) {}
  ~PosixPrivateFolder() override {
    // The order matters: EmptyFolder empties the folder and closes fd_, the empty folder is
    // removed through parent_fd_, and only then is that closed. Errors are ignored here.
    EmptyFolder(fd_);
    ::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
    ::close(parent_fd_);
  }
  PosixPrivateFolder(const PosixPrivateFolder&) = delete;
  PosixPrivateFolder& operator=(const PosixPrivateFolder&) = delete;

  const std::string& name() const override { return name_; }
  std::string PathOf(const std::string& name) const override;
  std::vector<std::string> Files() const override;
  std::uint64_t Size(const std::string& name) const override;
  std::string Read(const std::string& name, std::uint64_t offset, std::size_t count) const override;
  std::string CopyIn(const std::string& source, const std::string& name) override;
  void MoveOut(const std::string& name) override;
  void MoveIn(const std::string& name) override;
  void Sync(const std::string& name) override;

 private:
  // parent_ serves only to build paths and messages; the work itself goes through the descriptors.
  std::string parent_;
  std::string name_;
  int parent_fd_;
  int fd_;
};

}  // namespace

std::unique_ptr<PrivateDirectory> MakePrivateFolder(const std::string& parent_path,
                                                    const std::string& name) {
  const std::string parent = WithoutTrailingSeparators(parent_path);
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent_fd < 0) {
    const int err = errno;
    if (IsSymbolicLink(parent)) {
      throw Error(errc::kPermissionDenied, kSource,
                  "The folder " + parent + " is a symbolic link, which is not written through");
    }
    // ENOENT here means the parent itself is missing, so it is passed on as ENOTDIR, an error
    // about a folder rather than a file.
    throw SystemError(err == ENOENT ? ENOTDIR : err, kSource, parent);
  }
  // mkdirat fails with EEXIST on whatever already has the name, even a dangling link, so success
  // means the folder is new. The umask can only narrow 0700.
  if (::mkdirat(parent_fd, name.c_str(), 0700) != 0) {
    const int err = errno;
    ::close(parent_fd);
    // Null tells the caller that the name is taken; PrivateFolder's constructor then draws
    // another.
    if (err == EEXIST) return nullptr;
    throw SystemError(err, kSource, parent + "/" + name);
  }
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
    ::close(parent_fd);
    throw SystemError(err, kSource, parent + "/" + name);
  }
  return std::make_unique<PosixPrivateFolder>(parent, name, parent_fd, fd);
}

std::string PosixPrivateFolder::PathOf(const std::string& name) const {
  return parent_ + "/" + name_ + "/" + name;
}

std::vector<std::string> PosixPrivateFolder::Files() const {
  std::vector<std::string> names;
  // A fresh open of "." starts each listing at the beginning and leaves fd_ open when closedir
  // closes its own descriptor.
  int dir_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) throw SystemError(errno, kSource, parent_ + "/" + name_);
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    const int err = errno;
    ::close(dir_fd);
    throw SystemError(err, kSource, parent_ + "/" + name_);
  }
  while (dirent* entry = ::readdir(dir)) {
    struct stat st;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

std::uint64_t PosixPrivateFolder::Size(const std::string& name) const {
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    throw SystemError(errno, kSource, PathOf(name));
  }
  // A folder or link under the name is reported as if no file were there.
  if (!S_ISREG(st.st_mode)) throw SystemError(ENOENT, kSource, PathOf(name));
  return static_cast<std::uint64_t>(st.st_size);
}

std::string PosixPrivateFolder::Read(const std::string& name, std::uint64_t offset,
                                     std::size_t count) const {
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw SystemError(errno, kSource, PathOf(name));
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  // pread may return less than asked, so it is repeated until count is reached or the file ends.
  // With offset 50, count 100 and a file of 120 bytes, the first call can give 70, the next at 120
  // gives 0, and 70 bytes are returned.
  while (filled < count) {
    ssize_t n =
        ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw SystemError(err, kSource, PathOf(name));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

std::string PosixPrivateFolder::CopyIn(const std::string& source, const std::string& name) {
  // The source is opened and checked before the target is created, so a refused source leaves
  // nothing in the folder.
  Descriptor in(OpenPlainFile(source));
  // O_EXCL makes an existing name an error, so a copy never overwrites a file already in the
  // folder.
  Descriptor out(
      ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) throw SystemError(errno, kSource, PathOf(name));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError(errno, kSource, source);
    if (n == 0) break;
    // write may take only part of the buffer; done moves on by what was taken.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw SystemError(errno, kSource, PathOf(name));
      done += w;
    }
  }
  // Closed by hand because close can report a late write error, which the destructor would drop.
  // out.fd is reset first so that the descriptor is not closed twice.
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) throw SystemError(errno, kSource, PathOf(name));
  return PathOf(name);
}

void PosixPrivateFolder::MoveOut(const std::string& name) {
  // The folder lies inside the parent, so a rename is enough and no bytes are copied. A folder
  // moved out replaces an empty folder of that name, but fails on one with something in it.
  if (::renameat(fd_, name.c_str(), parent_fd_, name.c_str()) != 0) {
    throw SystemError(errno, kSource, parent_ + "/" + name);
  }
}

void PosixPrivateFolder::MoveIn(const std::string& name) {
  if (::renameat(parent_fd_, name.c_str(), fd_, name.c_str()) != 0) {
    throw SystemError(errno, kSource, parent_ + "/" + name);
  }
}

void PosixPrivateFolder::Sync(const std::string& name) {
  // Covers name and what lies below it, not its entry in this folder.
  SyncEntry(fd_, name, PathOf(name));
}

}  // namespace velmora::posix
