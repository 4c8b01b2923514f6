// An Env that breaks the file system on demand, for tests of what the component does when a
// write, a creation, a rename or a delete fails, or when the disk fills up: faults that a
// real file system gives only to root (a small mount) or not at will. Everything else goes to
// the target, the real system by default.
//
// A path pattern matches the whole path: '*' stands for any run of characters, '?' for one,
// and '/' for either separator. The faults are thrown as the file layer reports a system
// error: velmora::Error from SystemError(error, "Velmora.FileSystem", PATH).
#pragma once

#include <cstdint>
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

  bool CreateNewFile(const std::string& path) override;
  bool CreateNewFileWith(const std::string& path, const std::string& content) override;
  void CreateFolder(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  std::unique_ptr<WritableFile> NewBinaryFile(const std::string& path, bool owner_only) override;
  std::unique_ptr<WritableFile> NewAppendFile(const std::string& path) override;
  bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept override;
  std::unique_ptr<PrivateDirectory> NewPrivateFolder(const std::string& parent,
                                                     const std::string& name) override;

 private:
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
};

}  // namespace velmora::test
