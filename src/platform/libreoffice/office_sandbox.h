// The confinement of an office process, set up by the process keeper between the fork and
// the exec (process_keeper.h), before the office reads any document:
//  - files (Landlock): read and execute the system's programs and libraries (/usr, /lib*,
//    the program itself), read the configuration the office and its libraries need (parts
//    of /etc, the font cache, the number of processors), /dev/null and /dev/urandom, the
//    folders the policy names (the page converter's); read and write its own private root
//    and nothing else; make socket files in /tmp (the office binds its pipes there whatever
//    TMPDIR says), but neither read, write nor remove anything there. Connections to socket
//    files that it did not make itself, TCP and signals to processes outside its confinement
//    are refused where the kernel's Landlock can tell them (ABI 9, 4 and 6);
//  - system calls (seccomp): no new privileges, and EPERM for what an office never needs
//    (ptrace, process_vm_*, mounts and namespaces, kernel modules, keyrings, bpf,
//    perf_event_open, kexec, userfaultfd, changes of personality, the clock and the host's
//    name); connect() too where Landlock cannot tell socket files apart. Nothing kills it;
//  - memory: RLIMIT_DATA, the data (heap and private writable mappings) it may have.
// The kernel's Landlock is used at the highest ABI it offers, with the rights of the lower
// ones where it is older. Nothing here needs a privilege.
#pragma once

#include <linux/filter.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pool_settings.h"

namespace velmora::office {

// What one office may reach besides the system's files.
struct SandboxPolicy {
  SandboxMode mode = SandboxMode::kAuto;
  std::string root;                   // read and written: profile, temporary files, pages
  std::vector<std::string> readable;  // read (and executed) besides the system's folders
  std::uint64_t memory_limit = 0;     // bytes of data; 0 for no limit
};

// The policy of the offices of the pool on the profile root root, under settings: the page
// converter's folder readable, the memory limit of "OfficeMemoryLimit".
SandboxPolicy OfficePolicy(const std::string& root, const PoolSettings& settings);

// A confinement prepared by the host for one child before the fork, and entered by the
// child between the fork and the exec.
class Sandbox {
 public:
  // Prepares the confinement of program under policy. Throws Error 429 when program's folder,
  // a folder above it or a file in it may be written by a user other than root and the
  // process's own (the message names it), and, under OfficeSandbox=required, when the system
  // does not offer the whole confinement (the message says what is missing). Under auto, what
  // is missing is said once per process on standard error, and the rest applies.
  static std::unique_ptr<Sandbox> Prepare(const std::string& program, const SandboxPolicy& policy);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // In the forked child, single-threaded, with async-signal-safe calls only: applies the
  // memory limit, no new privileges, the Landlock domain and the system call filter. False
  // when a part that the policy requires could not be applied; why is written to log_fd.
  bool Enter(int log_fd) const;

  // The exit code of a child that could not enter a required confinement.
  static constexpr int kRefusedExitCode = 124;

 private:
  Sandbox() = default;

  bool required_ = false;
  bool limit_memory_ = false;
  struct rlimit memory_ {};
  bool no_new_privs_ = false;
  int ruleset_fd_ = -1;                        // Landlock; -1 for none
  const struct sock_fprog* filter_ = nullptr;  // seccomp; nullptr for none
};

// What the system does not offer of the confinement, as a sentence ("" when it offers all):
// Landlock missing or disabled, seccomp filters refused.
std::string MissingConfinement();

// The first of folder, the folders above it up to /, and the entries of folder, that a user
// other than root and the process's own may write (group or others may write it, or another
// user owns it); "" when there is none. A folder above that is sticky (as /tmp is) does, when
// root or the process's user owns it. Symbolic links count by what they lead to.
std::string WritableByOthers(const std::string& folder);

// The folders of an office's private root through which its documents go: the office reads
// each document from a copy in its documents folder and saves each page into its pages
// folder, from where the host moves it out; it reaches nothing outside its root.
inline constexpr const char* kDocumentsFolder = "/documents";
inline constexpr const char* kPagesFolder = "/pages";

// Makes folder (mode 0700) unless it is there. Throws Error.
void MakeFolder(const std::string& folder);

// Copies the plain file open as from to a new file to (made with mode, less the umask), which
// must not be there. Throws SystemError (errno tells why); no part of to is left then.
void CopyOpenFile(int from, const std::string& to, mode_t mode);

// Hands the document open as from to the office on the profile root root: a copy named name
// in its documents folder (made with its pages folder for its first document; a copy of that
// name left by a conversion that failed is replaced). Returns the copy's path. Throws Error.
std::string HandInDocument(const std::string& root, int from, const std::string& name);

// Removes the entries of folder, if any.
void EmptyFolder(const std::string& folder);

// Moves the plain files of an office's pages folder pages into the folder of the path page,
// replacing what is there under their names: the page and the pictures it links, the page
// last. Only plain files are taken, whatever the office left there (a link or anything else
// put in a file's place meanwhile is removed again, and the move fails); across file systems
// each is copied beside its place and put there in one step. Throws Error.
void MovePagesOut(const std::string& pages, const std::string& page);

}  // namespace velmora::office
