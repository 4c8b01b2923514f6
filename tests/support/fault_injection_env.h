// An Env that breaks the file system on demand, for tests of what the component does when a
// write, a creation, a rename or a delete fails, or when the disk fills up: faults that a
// real file system gives only to root (a small mount) or not at will. Everything else goes to
// the target, the real system by default.
//
// It also records, per file and per folder, what was synced, so that a test can see what a
// crash of the system at any moment would leave on the disk (as LevelDB's
// FaultInjectionTestEnv does): a file keeps the bytes its last sync saw (none when it was
// never synced, whoever wrote it: the office's own writes are not trusted to be synced), a
// folder the entries its last sync saw (names made, moved in or moved out since are
// undone). A folder that was never synced, and not marked durable, keeps no entry.
//
// A path pattern matches the whole path: '*' stands for any run of characters, '?' for one,
// and '/' for either separator. The faults are thrown as the file layer reports a system
// error: velmora::Error from SystemError(error, "Velmora.FileSystem", PATH).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace velmora::test {

class FaultInjectionEnv : public EnvWrapper {
 public:
  // What a fault breaks.
  enum class Op {
    kWrite,   // bytes written: a file's writes, a new file's content, a copy into a private folder
    kCreate,  // a file, a folder or a private folder made, a file opened for writing, a copy's
              // target
    kRename,  // a private folder's move out or in (the path inside the private folder)
    kDelete,  // a file deleted, a file discarded, a folder tree removed (PARENT/NAME)
    kSync,    // a file's or a private folder's entry's sync (its path), a folder's sync
  };

  explicit FaultInjectionEnv(Env* target = Env::Default()) : EnvWrapper(target) {}

  // The next op on a path that matches pattern fails with the errno value error. A call
  // that never throws (discarding a file, removing a folder tree) fails by doing nothing.
  void FailNext(Op op, const std::string& pattern, int error);

  // From now on, writes to paths that match pattern fail with the system's disk-full error
  // (ENOSPC) once bytes more bytes have been written to them: the write that does not fit
  // puts what fits into the file first, as a full disk does.
  void FillDiskAfter(std::uint64_t bytes, const std::string& pattern = "*");

  // Drops every fault not yet injected and frees the disk.
  void Clear();

  // How many faults were injected so far.
  int injected() const;

  // Whether pattern matches path (for the rules above).
  static bool Matches(const std::string& pattern, const std::string& path);

  // The fault for op on path, if one is due (taken once); for the file wrappers too.
  std::optional<int> Due(Op op, const std::string& path);
  // How many of size bytes of a write to path still fit (size when the disk is not full);
  // what fits is counted as written.
  std::size_t Fits(const std::string& path, std::size_t size);
  // Throws the fault error for path.
  [[noreturn]] void Throw(int error, const std::string& path);

  // --- Crashes.

  // What a crash would leave of a folder: each file and folder under it by its path
  // relative to it ('/' between folders; a folder's path ends with '/', and maps to ""),
  // a file to the bytes that would be in it.
  using Image = std::map<std::string, std::string>;

  // Takes everything at and under the folder root as durable as it is now (what was on the
  // disk before the run under test).
  void MarkDurable(const std::string& root);
  // What a crash at this moment would leave of folder.
  Image CrashImage(const std::string& folder) const;
  // Has observer called after every call through this Env that writes, syncs, makes, moves
  // or deletes a file or folder, with a line telling what it did ("sync PATH", "move PATH",
  // ...), from the thread that made the call, with no lock of the Env held: the observer
  // may look at the Env (CrashImage). Calls the observer itself makes are not told to it.
  // An empty observer ends it.
  void Observe(std::function<void(const std::string& what)> observer);
  // Tells the observer what was done (for the file wrappers too).
  void Notify(const std::string& what);
  // Records that the file at path was synced as it is now, or the folder at path with
  // everything in it (for the file wrappers too).
  void RecordSynced(const std::string& path);
  // Moves what was recorded of the folder at from, and of every folder under it, to to
  // (a folder's entries go with it when it is renamed).
  void RecordMoved(const std::string& from, const std::string& to);

  bool CreateNewFile(const std::string& path) override;
  bool CreateNewFileWith(const std::string& path, const std::string& content) override;
  void CreateFolder(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  std::unique_ptr<WritableFile> NewBinaryFile(const std::string& path, bool owner_only) override;
  std::unique_ptr<WritableFile> NewAppendFile(const std::string& path) override;
  bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept override;
  std::unique_ptr<PrivateDirectory> NewPrivateFolder(const std::string& parent,
                                                     const std::string& name) override;
  void SyncFolder(const std::string& path) override;

 private:
  // A name in a folder as a sync saw it.
  struct Entry {
    bool folder = false;
    std::string identity;  // a file's (FileIdentity); "" for a folder
  };
  void RecordFolderLocked(const std::string& folder, bool with_contents);
  void RecordFileLocked(const std::string& path);
  void FillImageLocked(const std::string& folder, const std::string& prefix, Image& image) const;

  struct Fault {
    Op op;
    std::string pattern;
    int error;
  };
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::optional<std::uint64_t> free_;  // bytes left on the full disk
  std::string full_pattern_;
  int injected_ = 0;
  // What survives a crash: each folder's entries (by its path, separators as '/') and each
  // file's bytes (by its identity) as their last syncs saw them.
  std::map<std::string, std::map<std::string, Entry>> durable_folders_;
  std::map<std::string, std::string> durable_bytes_;
  std::function<void(const std::string&)> observer_;
};

}  // namespace velmora::test
