/*
 * Injects failures by asking, before an operation is passed to the target, whether a fault is
 * queued for it or the simulated disk is full. The overrides do this for calls on the Env itself;
 * files and private folders are handed out in wrappers that ask the same FaultInjectionEnv about
 * their later writes, copies, moves and discards. Due() takes one-shot faults and Fits() spends
 * the remaining disk space, both under one mutex. A fault is thrown as a system error, except
 * where the call may not throw.
 */
#include "support/fault_injection_env.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/system.h"

namespace velmora::test {

namespace {

using Op = FaultInjectionEnv::Op;

// A file of the target whose writes and discarding may fail.
class FaultyFile final : public WritableFile {
 public:
  // Keeps a reference to env, which therefore has to outlive every file it hands out.
  FaultyFile(FaultInjectionEnv& env, std::string path, std::unique_ptr<WritableFile> file)
      : env_(env), path_(std::move(path)), file_(std::move(file)) {}

  void Write(const std::uint8_t* data, std::size_t size) override {
    // A queued fault writes nothing and spends no disk space, unlike the full disk below.
    if (const auto error = env_.Due(Op::kWrite, path_)) env_.Throw(*error, path_);
    // With 10 bytes free and 16 to write, the first 10 reach the file and then ENOSPC is thrown.
    const std::size_t fits = env_.Fits(path_, size);
    if (fits > 0) file_->Write(data, fits);
    if (fits < size) env_.Throw(ENOSPC, path_);
  }
  void Close() override { file_->Close(); }
  bool IsOpen() const override { return file_->IsOpen(); }
  void Discard() noexcept override {
    try {
      // Only the presence of a fault matters, since its errno value cannot be reported from here.
      // An exception must not leave a noexcept function, as it would end the process.
      if (env_.Due(Op::kDelete, path_)) {
        // The delete fails: the file is closed and stays.
        file_->Close();
        return;
      }
    } catch (...) {
      return;
    }
    file_->Discard();
  }

 private:
  FaultInjectionEnv& env_;
  std::string path_;
  std::unique_ptr<WritableFile> file_;
};

// A private folder of the target whose copies and moves may fail.
class FaultyFolder final : public PrivateDirectory {
 public:
  // As with the files, env must outlive the folder.
  FaultyFolder(FaultInjectionEnv& env, std::unique_ptr<PrivateDirectory> folder)
      : env_(env), folder_(std::move(folder)) {}

  const std::string& name() const override { return folder_->name(); }
  std::string PathOf(const std::string& name) const override { return folder_->PathOf(name); }
  std::vector<std::string> Files() const override { return folder_->Files(); }
  std::uint64_t Size(const std::string& name) const override { return folder_->Size(name); }
  std::string Read(const std::string& name, std::uint64_t offset,
                   std::size_t count) const override {
    return folder_->Read(name, offset, count);
  }
  std::string CopyIn(const std::string& source, const std::string& name) override {
    const std::string target = PathOf(name);
    // Asked in the order a real copy would fail: a create fault leaves a write fault for the same
    // target queued for the next copy.
    if (const auto error = env_.Due(Op::kCreate, target)) env_.Throw(*error, target);
    if (const auto error = env_.Due(Op::kWrite, target)) env_.Throw(*error, target);
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(source), ec);
    // A copy that does not fit is refused before it starts, so no partial target appears. If the
    // source's size cannot be read, the check is skipped and the real copy deals with the source.
    if (!ec && env_.Fits(target, static_cast<std::size_t>(size)) < size) {
      env_.Throw(ENOSPC, target);
    }
    return folder_->CopyIn(source, name);
  }
  void MoveOut(const std::string& name) override {
    const std::string path = PathOf(name);
    if (const auto error = env_.Due(Op::kRename, path)) env_.Throw(*error, path);
    folder_->MoveOut(name);
  }
  void MoveIn(const std::string& name) override {
    const std::string path = PathOf(name);
    if (const auto error = env_.Due(Op::kRename, path)) env_.Throw(*error, path);
    folder_->MoveIn(name);
  }

 private:
  FaultInjectionEnv& env_;
  std::unique_ptr<PrivateDirectory> folder_;
};

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Compares pattern from p with path from s, trying each possible length for a '*', shortest first.
// "*.tmp" on "a/b.tmp" fails with the star taking 0, 1 and 2 characters and matches when it takes
// "a/b". So '*' also crosses separators.
bool MatchFrom(const std::string& pattern, std::size_t p, const std::string& path, std::size_t s) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      for (std::size_t k = s; k <= path.size(); ++k) {
        if (MatchFrom(pattern, p + 1, path, k)) return true;
      }
      return false;
    }
    if (s >= path.size()) return false;
    const bool same = c == '?' || c == path[s] || (IsSeparator(c) && IsSeparator(path[s]));
    if (!same) return false;
    ++p;
    ++s;
  }
  // The pattern is used up, so the path must be too: "a" does not match "ab".
  return s == path.size();
}

}  // namespace

bool FaultInjectionEnv::Matches(const std::string& pattern, const std::string& path) {
  return MatchFrom(pattern, 0, path, 0);
}

// Faults add up: queueing the same one twice fails two operations.
void FaultInjectionEnv::FailNext(Op op, const std::string& pattern, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({op, pattern, error});
}

// There is one limit at a time; a second call replaces both the amount and the pattern.
void FaultInjectionEnv::FillDiskAfter(std::uint64_t bytes, const std::string& pattern) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_ = bytes;
  full_pattern_ = pattern;
}

// The count of injected faults is kept, so a test can still read it afterwards.
void FaultInjectionEnv::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  free_.reset();
}

int FaultInjectionEnv::injected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return injected_;
}

std::optional<int> FaultInjectionEnv::Due(Op op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The oldest matching fault wins and is removed, so each call uses up one at most. Matches()
  // takes no lock and can be called while the mutex is held.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op == op && Matches(it->pattern, path)) {
      const int error = it->error;
      faults_.erase(it);
      ++injected_;
      return error;
    }
  }
  return std::nullopt;
}

std::size_t FaultInjectionEnv::Fits(const std::string& path, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!free_ || !Matches(full_pattern_, path)) return size;
  // With 10 bytes free, a write of 16 gets 10, leaves 0 and counts as an injected fault; a write
  // of exactly 10 also leaves 0 but counts as none.
  const std::size_t fits = *free_ < size ? static_cast<std::size_t>(*free_) : size;
  *free_ -= fits;
  if (fits < size) ++injected_;
  return fits;
}

void FaultInjectionEnv::Throw(int error, const std::string& path) {
  throw SystemError(error, "Velmora.FileSystem", path);
}

bool FaultInjectionEnv::CreateNewFile(const std::string& path) {
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  return EnvWrapper::CreateNewFile(path);
}

bool FaultInjectionEnv::CreateNewFileWith(const std::string& path, const std::string& content) {
  // The create fault is asked for first; if it throws, a queued write fault and the free space
  // stay untouched.
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  if (const auto error = Due(Op::kWrite, path)) Throw(*error, path);
  // Whole or not at all: content that does not fit leaves no file.
  if (Fits(path, content.size()) < content.size()) Throw(ENOSPC, path);
  return EnvWrapper::CreateNewFileWith(path, content);
}

void FaultInjectionEnv::CreateFolder(const std::string& path) {
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  EnvWrapper::CreateFolder(path);
}

void FaultInjectionEnv::DeleteFile(const std::string& path) {
  if (const auto error = Due(Op::kDelete, path)) Throw(*error, path);
  EnvWrapper::DeleteFile(path);
}

std::unique_ptr<WritableFile> FaultInjectionEnv::NewBinaryFile(const std::string& path,
                                                               bool owner_only) {
  // Thrown before the target opens anything, so an existing file at path stays as it was.
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  return std::make_unique<FaultyFile>(*this, path, EnvWrapper::NewBinaryFile(path, owner_only));
}

std::unique_ptr<WritableFile> FaultInjectionEnv::NewAppendFile(const std::string& path) {
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  return std::make_unique<FaultyFile>(*this, path, EnvWrapper::NewAppendFile(path));
}

bool FaultInjectionEnv::RemoveFolderTree(const std::string& parent,
                                         const std::string& name) noexcept {
  // Taking the lock or building the path may throw, and this function must not; any such failure
  // is reported as false, like an injected one.
  try {
    if (Due(Op::kDelete, sys::JoinPath(parent, name))) return false;
  } catch (...) {
    return false;
  }
  return EnvWrapper::RemoveFolderTree(parent, name);
}

std::unique_ptr<PrivateDirectory> FaultInjectionEnv::NewPrivateFolder(const std::string& parent,
                                                                      const std::string& name) {
  const std::string path = sys::JoinPath(parent, name);
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  std::unique_ptr<PrivateDirectory> folder = EnvWrapper::NewPrivateFolder(parent, name);
  // A null result is passed on as null, because a wrapper around it would look like a usable
  // folder and fail on its first call.
  if (!folder) return nullptr;
  return std::make_unique<FaultyFolder>(*this, std::move(folder));
}

}  // namespace velmora::test
