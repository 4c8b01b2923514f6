#include "platform/libreoffice/office_sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/error.h"
#include "platform/libreoffice/office_backend.h"
#include "platform/libreoffice/office_root.h"

namespace velmora::office {

namespace {

// The rights of the Landlock ABIs after the first, which the system's headers may not name
// yet (their values are the kernel's interface and do not change).
constexpr std::uint64_t kFsRefer = 1ULL << 13;           // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;        // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;        // ABI 5
constexpr std::uint64_t kFsResolveUnix = 1ULL << 16;     // ABI 9
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;         // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;      // ABI 4
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;        // ABI 6

constexpr std::uint64_t kFsExecute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr std::uint64_t kFsRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kFsReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t kFsWriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr std::uint64_t kFsMakeSock = LANDLOCK_ACCESS_FS_MAKE_SOCK;
// Every right of the first ABI.
constexpr std::uint64_t kFsAbi1 =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;
// What an office does in its own root: all but executing and making devices.
constexpr std::uint64_t kFsOwnRoot =
    kFsAbi1 &
    ~(LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK);

// The ruleset attribute as of ABI 6; an older kernel takes the fields it knows, the others
// being zero.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// The system's folders an office reads and executes from (merged /usr: /bin and /lib lead
// there).
constexpr const char* kProgramFolders[] = {"/usr",   "/bin",   "/sbin",  "/lib",
                                           "/lib64", "/lib32", "/libx32"};
// What an office and the libraries it loads read besides: their configuration (the office's,
// fontconfig's, the C library's, GnuTLS's, the paper size), the font cache, the number of
// processors.
constexpr const char* kReadFolders[] = {"/etc/libreoffice",
                                        "/etc/fonts",
                                        "/etc/gnutls",
                                        "/etc/ssl",
                                        "/etc/ld.so.cache",
                                        "/etc/ld.so.conf",
                                        "/etc/ld.so.conf.d",
                                        "/etc/localtime",
                                        "/etc/nsswitch.conf",
                                        "/etc/passwd",
                                        "/etc/group",
                                        "/etc/host.conf",
                                        "/etc/hosts",
                                        "/etc/papersize",
                                        "/etc/mime.types",
                                        "/etc/locale.alias",
                                        "/var/cache/fontconfig",
                                        "/sys/devices/system/cpu"};

long LandlockAbi(int* error) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                             static_cast<unsigned>(LANDLOCK_CREATE_RULESET_VERSION));
  *error = abi < 0 ? errno : 0;
  return abi;
}

// Whether the kernel takes seccomp filters returning an error number; error is why not.
bool SeccompOffered(int* error) {
  std::uint32_t action = SECCOMP_RET_ERRNO;
  if (::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0) {
    *error = 0;
    return true;
  }
  *error = errno;
  return false;
}

std::string Why(const char* call, int error) {
  return std::string(call) + ": " + std::strerror(error);
}

// What the offices run without, said as part of a sentence.
std::string NoLandlock(int error) {
  return "this system's kernel offers no Landlock to confine their files (" +
         Why("landlock_create_ruleset", error) + ")";
}

std::string NoSeccomp(const char* call, int error) {
  return "this system refuses seccomp filters of their system calls (" + Why(call, error) + ")";
}

void AddMissing(std::string* missing, const std::string& part) {
  *missing += (missing->empty() ? "" : "; ") + part;
}

// Says once per process on standard error what the offices run without.
void SayOnce(const std::string& missing) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const std::string line =
      "velmora: offices run without a part of their confinement "
      "(OfficeSandbox=auto): " +
      missing + "\n";
  (void)!::write(2, line.data(), line.size());
}

// Adds a rule granting access beneath path (a folder) or to it (a file), in the rights that
// apply to it and the kernel handles; a path that is not there is left out.
void AddRule(int ruleset, const char* path, std::uint64_t access, std::uint64_t handled) {
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      // Only these rights apply to a file.
      access &= kFsExecute | kFsReadFile | kFsWriteFile | kFsTruncate | kFsIoctlDev;
    }
    struct landlock_path_beneath_attr rule;
    std::memset(&rule, 0, sizeof rule);
    rule.allowed_access = access & handled;
    rule.parent_fd = fd;
    if (rule.allowed_access != 0) {
      (void)::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    }
  }
  ::close(fd);
}

// The Landlock ruleset of one office on the kernel's ABI abi; -1 with error set when the
// kernel makes none.
int MakeRuleset(long abi, const std::string& program, const SandboxPolicy& policy, int* error) {
  RulesetAttr attr{};
  attr.handled_access_fs = kFsAbi1;
  if (abi >= 2) attr.handled_access_fs |= kFsRefer;
  if (abi >= 3) attr.handled_access_fs |= kFsTruncate;
  if (abi >= 5) attr.handled_access_fs |= kFsIoctlDev;
  if (abi >= 9) attr.handled_access_fs |= kFsResolveUnix;
  if (abi >= 4) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
  if (abi >= 6) attr.scoped = kScopeAbstractUnix | kScopeSignal;
  const std::size_t size = abi >= 6   ? sizeof attr
                           : abi >= 4 ? offsetof(RulesetAttr, scoped)
                                      : offsetof(RulesetAttr, handled_access_net);
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0U));
  if (ruleset < 0) {
    *error = errno;
    return -1;
  }
  const std::uint64_t handled = attr.handled_access_fs;
  for (const char* folder : kProgramFolders) {
    AddRule(ruleset, folder, kFsRead | kFsExecute, handled);
  }
  for (const char* path : kReadFolders) AddRule(ruleset, path, kFsRead, handled);
  AddRule(ruleset, program.c_str(), kFsReadFile | kFsExecute, handled);
  for (const std::string& folder : policy.readable) {
    AddRule(ruleset, folder.c_str(), kFsRead | kFsExecute, handled);
  }
  AddRule(ruleset, "/dev/null", kFsReadFile | kFsWriteFile | kFsTruncate, handled);
  AddRule(ruleset, "/dev/urandom", kFsReadFile, handled);
  // The office's pipes: socket files made in /tmp, nothing else there.
  AddRule(ruleset, "/tmp", kFsMakeSock, handled);
  AddRule(ruleset, policy.root.c_str(), kFsOwnRoot | kFsRefer | kFsTruncate | kFsResolveUnix,
          handled);
  return ruleset;
}

// The system call filter, made once per process for each of its two forms: with
// refuse_connect, connect() is refused as well (where Landlock cannot refuse a connection to
// a socket file that the office did not make itself).
const struct sock_fprog* Filter(bool refuse_connect, int* error) {
  struct Made {
    std::vector<struct sock_filter> code;
    struct sock_fprog program {};
    int error = 0;
  };
  // Never destroyed: the first use may come from a thread that starts offices, after the
  // exit hook that waits for such threads was registered, so a static's destructor would run
  // before that hook, under a thread still starting an office.
  static Made* const made = new Made[2];
  static std::once_flag once[2];
  const int which = refuse_connect ? 1 : 0;
  std::call_once(once[which], [&] {
    Made& m = made[which];
    scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) {
      m.error = ENOMEM;
      return;
    }
    // A call of another architecture fails; it does not kill.
    ::seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(ENOSYS));
    // No new privileges is set by the child itself, before Landlock.
    ::seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0);
    // A binary tree of the system calls: every call the office makes passes the filter.
    ::seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    static const char* const kRefused[] = {
        // other processes
        "ptrace", "process_vm_readv", "process_vm_writev", "kcmp", "pidfd_getfd",
        // mounts and namespaces (the office's own network namespace is made before)
        "mount", "umount2", "pivot_root", "chroot", "unshare", "setns", "move_mount", "open_tree",
        "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr",
        // the kernel and its facilities
        "init_module", "finit_module", "delete_module", "kexec_load", "kexec_file_load", "add_key",
        "request_key", "keyctl", "bpf", "perf_event_open", "userfaultfd", "iopl", "ioperm",
        "swapon", "swapoff", "reboot", "acct", "quotactl", "lookup_dcookie", "open_by_handle_at",
        "name_to_handle_at", "nfsservctl",
        // the host's clock and names
        "settimeofday", "clock_settime", "clock_adjtime", "adjtimex", "sethostname",
        "setdomainname"};
    int rc = 0;
    for (const char* name : kRefused) {
      const int nr = ::seccomp_syscall_resolve_name(name);
      if (nr == __NR_SCMP_ERROR) continue;
      rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 0);
      if (rc != 0) break;
    }
    // clone() with a namespace flag; clone3 hides its flags in memory, so it is said to be
    // missing, and the C library falls back on clone().
    constexpr std::uint64_t kNamespaces = CLONE_NEWNS | CLONE_NEWUSER | CLONE_NEWNET |
                                          CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS |
                                          CLONE_NEWCGROUP;
    for (std::uint64_t flag = 1; rc == 0 && flag <= kNamespaces; flag <<= 1) {
      if ((kNamespaces & flag) == 0) continue;
      rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    // personality: asking is fine, changing is not.
    if (rc == 0) {
      rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(personality), 1,
                              SCMP_A0(SCMP_CMP_NE, 0xffffffffULL));
    }
    if (rc == 0 && refuse_connect) {
      rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(connect), 0);
    }
    // The program, written out once, for the children to load without calling anything
    // that allocates.
    if (rc == 0) {
      const int fd = ::memfd_create("velmora-office-filter", MFD_CLOEXEC);
      if (fd < 0) {
        rc = -errno;
      } else {
        rc = ::seccomp_export_bpf(ctx, fd);
        const off_t size = rc == 0 ? ::lseek(fd, 0, SEEK_END) : -1;
        if (size > 0 && size % sizeof(struct sock_filter) == 0) {
          m.code.resize(static_cast<std::size_t>(size) / sizeof(struct sock_filter));
          if (::pread(fd, m.code.data(), static_cast<std::size_t>(size), 0) != size) rc = -EIO;
        } else if (rc == 0) {
          rc = -EIO;
        }
        ::close(fd);
      }
    }
    ::seccomp_release(ctx);
    if (rc != 0) {
      m.error = -rc;
      m.code.clear();
      return;
    }
    m.program.len = static_cast<unsigned short>(m.code.size());
    m.program.filter = m.code.data();
  });
  const Made& m = made[which];
  *error = m.error;
  return m.error == 0 ? &m.program : nullptr;
}

constexpr std::size_t kCopyChunk = 1 << 20;

// A file descriptor, closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes text to fd; async-signal-safe.
void Say(int fd, const char* text) {
  (void)!::write(fd, text, std::strlen(text));
}

// Whether st may be written by a user other than root and this process's.
bool OthersMayWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid());
}

}  // namespace

// Makes folder (mode 0700) unless it is there.
void MakeFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw SystemError(errno, kSource, folder);
  }
}

// Copies the plain file open as from to a new file to (mode mode), which must not be there.
void CopyOpenFile(int from, const std::string& to, mode_t mode) {
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (out.fd < 0) throw SystemError(errno, kSource, to);
  const auto fail = [&](int error) {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(to.c_str());
    throw SystemError(error, kSource, to);
  };
  // In the kernel where the file systems let it, else through a buffer of our own.
  bool in_kernel = true;
  for (;;) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(from, nullptr, out.fd, nullptr, kCopyChunk, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF) {
        fail(errno);
      }
      in_kernel = false;
    }
    char buffer[64 * 1024];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail(errno);
      done += w;
    }
  }
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    throw SystemError(error, kSource, to);
  }
}

// Removes the entries of folder (the office makes files only there).
void EmptyFolder(const std::string& folder) {
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const std::string path = folder + "/" + entry->d_name;
      if (::unlink(path.c_str()) != 0 && errno == EISDIR) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    }
    ::closedir(dir);
  }
}

// Moves the plain files of the office's pages folder into the folder of page, replacing
// what is there under their names: the page and the pictures it links. Only plain files
// are taken, opened without following a link, whatever the office left there.
std::string HandInDocument(const std::string& root, int from, const std::string& name) {
  const std::string copy = root + kDocumentsFolder + "/" + name;
  for (int attempt = 0;; ++attempt) {
    try {
      CopyOpenFile(from, copy, 0600);
      return copy;
    } catch (const Error&) {
      const int error = errno;
      if (attempt > 0 || (error != ENOENT && error != EEXIST)) throw;
      if (error == ENOENT) {
        // The office's first document: its folders are made.
        MakeFolder(root + kDocumentsFolder);
        MakeFolder(root + kPagesFolder);
      } else {
        ::unlink(copy.c_str());  // left by a conversion that failed
      }
    }
  }
}

void MovePagesOut(const std::string& pages, const std::string& page) {
  const std::size_t slash = page.find_last_of('/');
  const std::string target = slash == std::string::npos ? "." : page.substr(0, slash);
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(pages.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      struct stat st;
      const bool plain = entry->d_type == DT_REG ||
                         (entry->d_type == DT_UNKNOWN &&
                          ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(st.st_mode));
      if (plain) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  // The page last, once the pictures it links are in place.
  const std::string page_name = page.substr(slash == std::string::npos ? 0 : slash + 1);
  std::stable_partition(names.begin(), names.end(),
                        [&](const std::string& name) { return name != page_name; });
  for (const std::string& name : names) {
    const std::string from = pages + "/" + name;
    const std::string to = target + "/" + name;
    if (::rename(from.c_str(), to.c_str()) == 0) {
      // The office runs on: what it put under the name meanwhile stays out of the page's
      // folder unless it is a plain file.
      struct stat st;
      if (::lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ::unlink(to.c_str());
        throw Error(errc::kPermissionDenied, kSource,
                    "The office left something other than a file as " + name);
      }
      continue;
    }
    if (errno != EXDEV) throw SystemError(errno, kSource, to);
    // Another file system: copied beside its place, then put there in one step.
    Fd in{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string part = target + "/.velmora-part-" + name;
    ::unlink(part.c_str());
    CopyOpenFile(in.fd, part, st.st_mode & 07777);
    if (::rename(part.c_str(), to.c_str()) != 0) {
      const int error = errno;
      ::unlink(part.c_str());
      throw SystemError(error, kSource, to);
    }
    ::unlink(from.c_str());
  }
}

SandboxPolicy OfficePolicy(const std::string& root, const PoolSettings& settings) {
  SandboxPolicy policy;
  policy.mode = settings.sandbox;
  policy.root = root;
  policy.readable.push_back(ComponentDir());
  if (settings.memory_limit_mb > 0) {
    policy.memory_limit = static_cast<std::uint64_t>(settings.memory_limit_mb) << 20;
  }
  return policy;
}

std::string MissingConfinement() {
  std::string missing;
  int error = 0;
  if (LandlockAbi(&error) < 1) missing = NoLandlock(error);
  if (!SeccompOffered(&error)) AddMissing(&missing, NoSeccomp("seccomp", error));
  return missing;
}

std::string WritableByOthers(const std::string& folder) {
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) return "";  // reported when it is started
  const std::string path = resolved;
  struct stat st;
  // From / down to the folder itself. Above it, a folder open to all but sticky (/tmp) does:
  // nobody else may rename or remove what is ours in it, only add names of their own.
  for (std::size_t end = 0; end != std::string::npos;) {
    end = path.find('/', end + 1);
    const std::string step = end == std::string::npos ? path : path.substr(0, end);
    const std::string at = step.empty() ? "/" : step;
    if (::stat(at.c_str(), &st) != 0 || !OthersMayWrite(st)) continue;
    const bool above = end != std::string::npos;
    const bool sticky = (st.st_mode & S_ISVTX) != 0 && (st.st_uid == 0 || st.st_uid == ::geteuid());
    if (!above || !sticky) return at;
  }
  if (DIR* dir = ::opendir(path.c_str())) {
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const std::string file = path + "/" + entry->d_name;
      if (::stat(file.c_str(), &st) == 0 && OthersMayWrite(st)) {
        found = file;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return found;
  }
  return "";
}

std::unique_ptr<Sandbox> Sandbox::Prepare(const std::string& program, const SandboxPolicy& policy) {
  const std::string program_folder = program.substr(0, program.find_last_of('/'));
  for (const std::string& folder : {program_folder, ComponentDir()}) {
    const std::string writable = WritableByOthers(folder);
    if (!writable.empty()) {
      throw Error(errc::kCantCreate, kSource,
                  "The office is not started: " + writable +
                      " may be written by other users than root and its own, who could make "
                      "it run a program of theirs");
    }
  }

  std::unique_ptr<Sandbox> sandbox(new Sandbox());
  if (policy.memory_limit > 0) {
    sandbox->limit_memory_ = true;
    sandbox->memory_.rlim_cur = sandbox->memory_.rlim_max = policy.memory_limit;
  }
  if (policy.mode == SandboxMode::kOff) return sandbox;

  const bool required = policy.mode == SandboxMode::kRequired;
  std::string missing;
  int error = 0;
  const long abi = LandlockAbi(&error);
  if (abi >= 1) sandbox->ruleset_fd_ = MakeRuleset(abi, program, policy, &error);
  if (sandbox->ruleset_fd_ < 0) missing = NoLandlock(error);
  if (SeccompOffered(&error)) {
    sandbox->filter_ = Filter(abi < 9, &error);
    if (!sandbox->filter_) AddMissing(&missing, NoSeccomp("seccomp_export_bpf", error));
  } else {
    AddMissing(&missing, NoSeccomp("seccomp", error));
  }
  if (!missing.empty()) {
    if (required) {
      throw Error(errc::kCantCreate, kSource,
                  "The office is not started: offices must run confined (OfficeSandbox=required), "
                  "and " +
                      missing);
    }
    SayOnce(missing);
  }
  sandbox->required_ = required;
  sandbox->no_new_privs_ = true;
  return sandbox;
}

Sandbox::~Sandbox() {
  if (ruleset_fd_ >= 0) ::close(ruleset_fd_);
}

bool Sandbox::Enter(int log_fd) const {
  if (limit_memory_ && ::setrlimit(RLIMIT_DATA, &memory_) != 0) {
    Say(log_fd, "velmora: the office's memory limit cannot be set\n");
    return false;
  }
  if (no_new_privs_ && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    Say(log_fd, "velmora: the office cannot be kept from gaining privileges\n");
    if (required_) return false;
  }
  if (ruleset_fd_ >= 0) {
    if (::syscall(SYS_landlock_restrict_self, ruleset_fd_, 0U) != 0) {
      Say(log_fd, "velmora: the office cannot be confined by Landlock\n");
      if (required_) return false;
    }
  }
  if (filter_) {
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, filter_) != 0) {
      Say(log_fd, "velmora: the office's system calls cannot be filtered\n");
      if (required_) return false;
    }
  }
  return true;
}

}  // namespace velmora::office
