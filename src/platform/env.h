// Everything the component asks of the operating system, behind one interface: files and
// folders, private folders, claims on files, the temporary folder, randomness, the clock,
// the registry (the system's store of settings) and what tells one process from another.
//
// Env::Default() is the real system, one implementation per system chosen at build time
// (posix/env_posix.cpp, win/env_windows.cpp); each keeps its handles (descriptors, HANDLEs)
// inside the objects it returns. Callers mostly use the free functions and classes of
// file_system.h, private_folder.h, claim_file.h, system.h, registry.h and own_tree.h, which
// are written once over CurrentEnv().
//
// A test installs an Env of its own with ScopedEnv, usually an EnvWrapper that forwards
// every call to the default and overrides what it wants to count or break. The Env in use
// is process-wide: install it before the threads under test start and let the ScopedEnv go
// after they end. Every method may be called from any thread at once.
//
// Failures throw velmora::Error with the classic number of the kind (53 file not found,
// 70 permission denied, 76 path not found, else 5) and the system's text with the path as
// description, unless a method says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace velmora {

// A local calendar date and time to the second.
struct LocalTime {
  int year = 0;    // four digits
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..60
};

namespace fs {
// One name in a folder, as the folder itself holds it (a symbolic link is not followed).
struct FolderEntry {
  std::string name;
  bool folder = false;  // a real folder, not a link to one
  bool link = false;    // a symbolic link (Windows: any reparse point)
};

// The start of a small file of the running user's, as Env::ReadOwnFile found it.
struct OwnFileStart {
  std::string text;           // its first bytes, up to the limit asked for
  std::uint64_t size = 0;     // its whole size when it was opened
  std::int64_t modified = 0;  // when it last changed, in seconds since 1970 (UTC)
};
}  // namespace fs

namespace sys {
// What became of the process that an owner line of Env::ProcessOwner names.
enum class OwnerState {
  kRunning,     // it still runs, or it cannot be told (another user's process, say)
  kGone,        // it ran on this host, in this boot, and has provably ended
  kElsewhere,   // another host's, another boot's (a clone of this machine may share the
                // folder), or one of another pid namespace: not this process's to judge
  kUnreadable,  // not an owner line (empty, cut short)
};
}  // namespace sys

// A file open for writing, written through what opened it and never through its name
// again. Closed by Close, Discard or on destruction. Used by one thread at a time.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all size bytes after what was written so far (an append stream: at the end of
  // the file). Throws on failure (a full disk: the system's disk-full error); what did fit
  // may be in the file.
  virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
  // Closes the file; reports a failure of the final flush. Nothing happens when closed.
  virtual void Close() = 0;
  // Whether the file is open.
  virtual bool IsOpen() const = 0;
  // Closes the file and deletes it, if its name still names the file that was opened
  // (whatever another process put there since stays). Never fails.
  virtual void Discard() noexcept = 0;

  // --- Durability.

  // Makes all of the file's bytes durable as they are now, whoever wrote them: once this
  // returns they survive a crash of the system or a power cut (POSIX fdatasync, Windows
  // FlushFileBuffers). The file's name in its folder is not made durable by it: that is
  // Env::SyncFolder's. Throws on failure (error 5 when the file is closed).
  virtual void Sync() = 0;
};

// A folder of the component's own, open to its owner only, inside a folder that others may
// write to; see fs::PrivateFolder (private_folder.h), the class callers use. Destroying it
// removes it with whatever is in it, following no link. Used by one thread at a time.
class PrivateDirectory {
 public:
  virtual ~PrivateDirectory() = default;
  // Its own name inside its parent.
  virtual const std::string& name() const = 0;
  // The path of name inside it.
  virtual std::string PathOf(const std::string& name) const = 0;
  // The names of the regular files and folders in it (never links), in no particular order.
  virtual std::vector<std::string> Files() const = 0;
  // The size of file name (53 when there is none; a link is not followed).
  virtual std::uint64_t Size(const std::string& name) const = 0;
  // Up to count bytes of file name from offset on (fewer at its end).
  virtual std::string Read(const std::string& name, std::uint64_t offset,
                           std::size_t count) const = 0;
  // Copies the plain file at source (opened once, no link followed, this user's, no other
  // links; else 70 "Permission denied (WHY): SOURCE"; missing: 53) in as the new file name
  // and returns its path.
  virtual std::string CopyIn(const std::string& source, const std::string& name) = 0;
  // Moves file name into the parent folder under the same name in one step, replacing what
  // the parent held by that name (a link there is replaced itself, not followed).
  virtual void MoveOut(const std::string& name) = 0;
  // Moves name from the parent folder into this one in one step (a link moves itself).
  virtual void MoveIn(const std::string& name) = 0;

  // --- Durability.

  // Makes name inside it durable as it is now, whoever wrote it (another process, an
  // office): a plain file's bytes, as WritableFile::Sync does; a folder's files and folders,
  // all the way down, and their entries, as Env::SyncFolder does. No link is followed (a
  // link, or anything but a file or folder, is left as it is). Its entry in this folder is
  // not made durable by it: MoveOut the name, then Env::SyncFolder the parent. Throws on
  // failure (53 when nothing is there).
  virtual void Sync(const std::string& name) = 0;
};

// What a slot of a claim file answers to a lock.
enum class SlotLock {
  kLocked,          // locked by this object now
  kTaken,           // locked by another object or process
  kHeldForReading,  // held by a lock for reading, which no claim takes
};

// Exclusive locks on single slots of one file, seen by every process of the host and every
// other FileLocks of this process, whatever path reached the file; see ClaimFile
// (claim_file.h), which keeps the slots one object holds. Dropped when released, when the
// object goes and when the process ends. Used by one thread at a time. What the objects of
// one file keep open for it is let go once the last of them goes (at the latest when the
// next one is opened), but never while another descriptor of the process has the file open
// or a driver is opening a file (HoldDriverOpens, claim_file.h): closing a descriptor of a
// file may drop the record locks that the process's database driver holds on it.
class FileLocks {
 public:
  // Drops the locks this object holds.
  virtual ~FileLocks() = default;
  // Locks slot (0 .. 2^61-1, far above every offset a database driver locks) without
  // waiting. The caller never locks a slot it holds. Throws on a failure of the lock itself.
  virtual SlotLock TryLock(std::uint64_t slot) = 0;
  // Unlocks a slot this object locked.
  virtual void Unlock(std::uint64_t slot) noexcept = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // --- Files and folders. Paths are UTF-8, with the system's separator.

  // Whether path is a folder (a link to one counts).
  virtual bool FolderExists(const std::string& path) = 0;
  // Creates the last level of path (a trailing separator is ignored); nothing happens when
  // the folder exists. The parent must exist (76 "Path not found: PATH" otherwise).
  virtual void CreateFolder(const std::string& path) = 0;
  // Whether path is a file (a link to one counts).
  virtual bool FileExists(const std::string& path) = 0;
  // Whether path itself is a symbolic link (Windows: a reparse point); a trailing separator
  // is ignored. False when nothing is there. Never throws.
  virtual bool IsSymbolicLink(const std::string& path) = 0;
  // Creates path as a new empty file; false when something of that name exists already.
  // The test and the creation are one step, also between processes and hosts.
  virtual bool CreateNewFile(const std::string& path) = 0;
  // Creates path as a new file holding content, readable and writable by its owner only,
  // and whole: nobody sees it under its name before all of content is in it, and a process
  // that ends in the middle leaves no file of that name (where the file system can make a
  // file without a name first; elsewhere a file of content's size or less). A failed write
  // leaves no file. False when something of that name exists already.
  virtual bool CreateNewFileWith(const std::string& path, const std::string& content) = 0;
  // Deletes a file (a link itself, never what it points at), also a read-only one.
  virtual void DeleteFile(const std::string& path) = 0;
  // What tells the file at path from any other on the system for as long as it exists (its
  // device and file number); a file put in its place under the same name has another.
  // nullopt when there is no file there or the system cannot tell. Never throws.
  virtual std::optional<std::string> FileIdentity(const std::string& path) = 0;
  // Opens path for binary writing: created when missing, emptied when present. Refuses (70)
  // a symbolic link as the file or as its folder, and anything but a plain file with no
  // other links. With owner_only the file is readable and writable by its owner only
  // (POSIX mode 0600, also when it was there already; Windows: what its folder gives it).
  virtual std::unique_ptr<WritableFile> NewBinaryFile(const std::string& path, bool owner_only) = 0;
  // Opens path for appending (created when missing); a symbolic link at path is refused.
  virtual std::unique_ptr<WritableFile> NewAppendFile(const std::string& path) = 0;
  // The names in folder, "." and ".." left out, from one listing; none when it cannot be
  // read (missing, say). Never throws.
  virtual std::vector<fs::FolderEntry> ListFolder(const std::string& folder) = 0;
  // Removes the folder name inside parent with whatever is in it, following no link; a link
  // or anything but a folder under that name is left alone (POSIX: also a folder of another
  // user). True when nothing of that name is there afterwards. Never throws.
  virtual bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept = 0;
  // nullopt when root is missing or everything at and under it belongs to the running user
  // alone (no link or other redirection, nothing of another user, no folder others may
  // write to: its group may, when that is the user's own group); else a description of the
  // first entry found that does not, naming it. An entry that cannot be looked at counts as
  // not the user's. Never throws for what it finds.
  virtual std::optional<std::string> ForeignEntry(const std::string& root) = 0;

  // --- Private folders.

  // Makes the folder name (a name the caller chose to be unguessable) inside parent, open to
  // its owner only. nullptr when something of that name is there already. Refuses a parent
  // that is a symbolic link (70 "The folder PARENT is a symbolic link, which is not written
  // through"), and a missing one.
  virtual std::unique_ptr<PrivateDirectory> NewPrivateFolder(const std::string& parent,
                                                             const std::string& name) = 0;

  // --- Durability.

  // Makes the entries of the folder at path durable as they are now: the names created,
  // moved in or out and removed there survive a crash of the system or a power cut once
  // this returns; what the files hold is made durable by their own Sync. A link at path is
  // not followed (70). POSIX: an fsync of the folder (a file system that keeps no entries
  // to sync, answering EINVAL, has nothing to do). Windows: moves out of a private folder
  // are written through (MOVEFILE_WRITE_THROUGH), which makes their entries durable as
  // they are made; the folder's buffers are flushed besides where the file system lets a
  // folder be flushed, and nothing more happens where it does not. Missing: 76 "Path not
  // found: PATH". Throws on failure.
  virtual void SyncFolder(const std::string& path) = 0;

  // --- Claims.

  // Opens the existing file at path for claims (a link is followed, as a database driver
  // follows it). Throws when it cannot be opened, or, where locks need it, not for writing.
  virtual std::unique_ptr<FileLocks> OpenFileLocks(const std::string& path) = 0;

  // --- The temporary folder, randomness, the clock.

  // The system's folder for temporary files (TMPDIR, else /tmp; on Windows the user's own),
  // as the system names it. Throws when there is none.
  virtual std::string TemporaryFolder() = 0;
  // Fills size bytes at out from the system's cryptographic random source. Throws Error 5
  // "no random bytes from the system" when the source fails.
  virtual void RandomBytes(void* out, std::size_t size) = 0;
  // The current local date and time.
  virtual LocalTime Now() = 0;

  // --- The registry.

  // The raw value value_name under key (the full key path from its hive name; letter case
  // ignored in key and name): a string, or a dword as a 32-bit number. nullopt when the
  // store, the key or the value is missing, or the value is of another kind. Every call sees
  // the store as it is now. Windows: the system's registry, 64-bit view. Elsewhere: the
  // registry file (SettingsSource()) in the registry editor's text format.
  virtual std::optional<Variant> ReadRegistryValue(const std::string& key,
                                                   const std::string& value_name) = 0;
  // Where the settings are read from, for messages that tell how to set them: the registry
  // file's path (VELMORA_REGISTRY, else /etc/velmora/velmora.reg), or the product key of
  // the system's registry on Windows.
  virtual std::string SettingsSource() = 0;
  // Whether that source is there to be read (the file exists; the system's registry always).
  virtual bool SettingsSourceExists() = 0;
  // Forgets what was kept of the store between reads (POSIX: the registry file's text), so
  // that the next read reads it anew; nothing is kept on Windows. The process state's reset
  // calls it (process_state.h).
  virtual void ForgetSettings() = 0;

  // --- The system and its processes.

  // True on 64-bit Windows (also for a 32-bit process under WOW64, and under Wine), whose
  // registry keeps 32-bit programs' keys in the WOW6432Node view; false elsewhere and when
  // it cannot be told. Never throws.
  virtual bool Is64BitWindows() = 0;
  // The folder of the module (shared library, DLL or program) that holds the component, as
  // an absolute path without a trailing separator; "." when it cannot be found.
  virtual std::string ModuleFolder() = 0;
  // This process as one line naming it beyond doubt on its host: "PID START BOOT PIDNS
  // HOST", fields without spaces (START: POSIX clock ticks since boot, Windows creation
  // time; BOOT the boot's identity and PIDNS the pid namespace, "-" where there is none;
  // HOST the host's name and machine identity). "" when it cannot be made. Never throws.
  virtual std::string ProcessOwner() = 0;
  // What became of the process an owner line names; a line without HOST counts as this
  // host's. kGone only for a process of this host, boot and pid namespace that is provably
  // not there: another start time under its pid, or no such process at all (POSIX: no
  // /proc/PID/stat and nothing of that pid to signal); what cannot be told (a process that
  // /proc hides, another user's) is kRunning. Never throws.
  virtual sys::OwnerState OwnerOf(const std::string& owner) = 0;

  // --- Small files of the running user's: the owner files of what processes leave behind.

  // Reads at most limit bytes from the start of the file at path, which is opened without
  // following a link and without waiting on it (POSIX: O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
  // then fstat on what was opened; Windows: the reparse point itself, shared), and read only
  // when what was opened is a plain file that the running user owns (Windows: owned by the
  // user or by the default owner of what the process makes). A FIFO, a device, a folder, a
  // link or another user's file is never read, never waited on, and gives nullopt, as does
  // nothing at path or a failure. Never reads more than limit bytes, whatever the file's size.
  // Never throws.
  virtual std::optional<fs::OwnFileStart> ReadOwnFile(const std::string& path,
                                                      std::size_t limit) = 0;
  // Whether what path names itself (a link is not followed) is the running user's, as
  // ReadOwnFile tells owners; false when nothing is there or it cannot be told. Never throws.
  virtual bool IsOwnEntry(const std::string& path) = 0;

  // The real system; lives for the whole process.
  static Env* Default();
};

// The Env in use: the default unless a test installed another.
Env& CurrentEnv();

// Installs env process-wide for its own lifetime and puts back the one it replaced. The
// caller keeps env alive meanwhile. Install before the threads that use it start.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Forwards every call to a target; derive from it to override single calls.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target = Env::Default()) : target_(target) {}
  Env* target() const { return target_; }

  bool FolderExists(const std::string& path) override { return target_->FolderExists(path); }
  void CreateFolder(const std::string& path) override { target_->CreateFolder(path); }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  bool IsSymbolicLink(const std::string& path) override { return target_->IsSymbolicLink(path); }
  bool CreateNewFile(const std::string& path) override { return target_->CreateNewFile(path); }
  bool CreateNewFileWith(const std::string& path, const std::string& content) override {
    return target_->CreateNewFileWith(path, content);
  }
  void DeleteFile(const std::string& path) override { target_->DeleteFile(path); }
  std::optional<std::string> FileIdentity(const std::string& path) override {
    return target_->FileIdentity(path);
  }
  std::unique_ptr<WritableFile> NewBinaryFile(const std::string& path, bool owner_only) override {
    return target_->NewBinaryFile(path, owner_only);
  }
  std::unique_ptr<WritableFile> NewAppendFile(const std::string& path) override {
    return target_->NewAppendFile(path);
  }
  std::vector<fs::FolderEntry> ListFolder(const std::string& folder) override {
    return target_->ListFolder(folder);
  }
  bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept override {
    return target_->RemoveFolderTree(parent, name);
  }
  std::optional<std::string> ForeignEntry(const std::string& root) override {
    return target_->ForeignEntry(root);
  }
  std::unique_ptr<PrivateDirectory> NewPrivateFolder(const std::string& parent,
                                                     const std::string& name) override {
    return target_->NewPrivateFolder(parent, name);
  }
  void SyncFolder(const std::string& path) override { target_->SyncFolder(path); }
  std::unique_ptr<FileLocks> OpenFileLocks(const std::string& path) override {
    return target_->OpenFileLocks(path);
  }
  std::string TemporaryFolder() override { return target_->TemporaryFolder(); }
  void RandomBytes(void* out, std::size_t size) override { target_->RandomBytes(out, size); }
  LocalTime Now() override { return target_->Now(); }
  std::optional<Variant> ReadRegistryValue(const std::string& key,
                                           const std::string& value_name) override {
    return target_->ReadRegistryValue(key, value_name);
  }
  std::string SettingsSource() override { return target_->SettingsSource(); }
  bool SettingsSourceExists() override { return target_->SettingsSourceExists(); }
  void ForgetSettings() override { target_->ForgetSettings(); }
  bool Is64BitWindows() override { return target_->Is64BitWindows(); }
  std::string ModuleFolder() override { return target_->ModuleFolder(); }
  std::string ProcessOwner() override { return target_->ProcessOwner(); }
  sys::OwnerState OwnerOf(const std::string& owner) override { return target_->OwnerOf(owner); }
  std::optional<fs::OwnFileStart> ReadOwnFile(const std::string& path, std::size_t limit) override {
    return target_->ReadOwnFile(path, limit);
  }
  bool IsOwnEntry(const std::string& path) override { return target_->IsOwnEntry(path); }

 private:
  Env* target_;
};

}  // namespace velmora
