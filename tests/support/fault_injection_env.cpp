/*
 * Lets tests make chosen file operations fail and see which data a system crash would keep. A call
 * through the Env, or through the file and folder wrappers it hands out, first asks Due for a
 * queued fault and, where bytes are written, Fits for room on the pretended disk. Only then does
 * it reach the target, after which it records what became durable and notifies the observer.
 * Faults, limit, records and observer share one mutex, which is released before the observer runs.
 * The durable records change only through successful syncs, renames and MarkDurable, so CrashImage
 * shows the state of the last syncs rather than the current disk.
 */
#include "support/fault_injection_env.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/error.h"
#include "platform/system.h"

namespace velmora::test {

namespace {

using Op = FaultInjectionEnv::Op;

// A file of the target whose writes and discarding may fail.
class FaultyFile final : public WritableFile {
 public:
  // Keeps a reference to env, so the Env must outlive each file it hands out.
  FaultyFile(FaultInjectionEnv& env, std::string path, std::unique_ptr<WritableFile> file)
      : env_(env), path_(std::move(path)), file_(std::move(file)) {}

  // A queued fault fails the write before any byte is written or charged against the disk limit. A
  // full disk instead lets the part that fits through to the file and then throws ENOSPC, so a
  // test meets a truncated file.
  void Write(const std::uint8_t* data, std::size_t size) override {
    if (const auto error = env_.Due(Op::kWrite, path_)) env_.Throw(*error, path_);
    const std::size_t fits = env_.Fits(path_, size);
    if (fits > 0) file_->Write(data, fits);
    if (fits < size) env_.Throw(ENOSPC, path_);
    env_.Notify("write " + path_);
  }
  void Close() override {
    file_->Close();
    env_.Notify("close " + path_);
  }
  bool IsOpen() const override { return file_->IsOpen(); }
  // Cannot throw, so an injected kDelete fault shows only in its effect: the file is closed but
  // left in place, the errno value is ignored and the observer hears nothing.
  void Discard() noexcept override {
    try {
      if (env_.Due(Op::kDelete, path_)) {
        // The delete fails: the file is closed and stays.
        file_->Close();
        return;
      }
    } catch (...) {
      return;
    }
    file_->Discard();
    try {
      env_.Notify("discard " + path_);
    } catch (...) {
    }
  }
  void Sync() override {
    if (const auto error = env_.Due(Op::kSync, path_)) env_.Throw(*error, path_);
    file_->Sync();
    // Recorded only after the real sync has succeeded, so a failed sync leaves the older durable
    // bytes in force, and before Notify, so an observer that takes a CrashImage already sees this
    // sync.
    env_.RecordSynced(path_);
    env_.Notify("sync " + path_);
  }

 private:
  FaultInjectionEnv& env_;
  std::string path_;
  std::unique_ptr<WritableFile> file_;
};

// A private folder of the target whose copies and moves may fail.
class FaultyFolder final : public PrivateDirectory {
 public:
  FaultyFolder(FaultInjectionEnv& env, std::string parent, std::unique_ptr<PrivateDirectory> folder)
      : env_(env), parent_(std::move(parent)), folder_(std::move(folder)) {}
  ~FaultyFolder() override {
    // The path is built before the reset because folder_ itself supplies the name. The observer is
    // told once the wrapped folder's destructor has run, and whatever it throws is swallowed,
    // since a destructor must not let it out.
    const std::string path = sys::JoinPath(parent_, folder_->name());
    folder_.reset();
    try {
      env_.Notify("remove " + path);
    } catch (...) {
    }
  }
  FaultyFolder(const FaultyFolder&) = delete;
  FaultyFolder& operator=(const FaultyFolder&) = delete;

  const std::string& name() const override { return folder_->name(); }
  std::string PathOf(const std::string& name) const override { return folder_->PathOf(name); }
  std::vector<std::string> Files() const override { return folder_->Files(); }
  std::uint64_t Size(const std::string& name) const override { return folder_->Size(name); }
  std::string Read(const std::string& name, std::uint64_t offset,
                   std::size_t count) const override {
    return folder_->Read(name, offset, count);
  }
  // A copy counts both as a creation and as a write. If both faults are queued for the target, the
  // first call takes the kCreate one and the kWrite one waits for the next attempt.
  std::string CopyIn(const std::string& source, const std::string& name) override {
    const std::string target = PathOf(name);
    if (const auto error = env_.Due(Op::kCreate, target)) env_.Throw(*error, target);
    if (const auto error = env_.Due(Op::kWrite, target)) env_.Throw(*error, target);
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(source), ec);
    // The whole source size is charged up front and a copy that does not fit is refused entirely,
    // unlike FaultyFile::Write, which leaves a part. When the size cannot be read the limit is not
    // consulted, and the wrapped CopyIn deals with the source.
    if (!ec && env_.Fits(target, static_cast<std::size_t>(size)) < size) {
      env_.Throw(ENOSPC, target);
    }
    std::string copy = folder_->CopyIn(source, name);
    env_.Notify("copy " + copy);
    return copy;
  }
  void MoveOut(const std::string& name) override {
    const std::string path = PathOf(name);
    if (const auto error = env_.Due(Op::kRename, path)) env_.Throw(*error, path);
    folder_->MoveOut(name);
    const std::string moved = sys::JoinPath(parent_, name);
    // Takes along the records of a moved folder and the folders under it. The entry lists of the
    // two parent folders stay as last synced, so the rename itself is not durable until those
    // folders are synced.
    env_.RecordMoved(path, moved);
    env_.Notify("move " + moved);
  }
  void MoveIn(const std::string& name) override {
    const std::string path = PathOf(name);
    if (const auto error = env_.Due(Op::kRename, path)) env_.Throw(*error, path);
    folder_->MoveIn(name);
    env_.RecordMoved(sys::JoinPath(parent_, name), path);
    env_.Notify("move " + path);
  }
  // Goes through RecordSynced, so a folder entry is recorded with everything beneath it, whereas
  // FaultInjectionEnv::SyncFolder records only names.
  void Sync(const std::string& name) override {
    const std::string path = PathOf(name);
    if (const auto error = env_.Due(Op::kSync, path)) env_.Throw(*error, path);
    folder_->Sync(name);
    env_.RecordSynced(path);
    env_.Notify("sync " + path);
  }

 private:
  FaultInjectionEnv& env_;
  std::string parent_;
  std::unique_ptr<PrivateDirectory> folder_;
};

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Matches pattern from p against path from s; both must be used up together. For '*' it tries each
// possible rest of the path, including the empty one, so "*.tmp" matches "a/b.tmp" at k = 3, where
// ".tmp" remains. Both wildcards also match separators.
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
  return s == path.size();
}

// A path as the records know it: '/' between its parts, none at its end.
std::string Normal(const std::string& path) {
  std::string normal;
  for (char c : path) {
    if (IsSeparator(c)) {
      // Runs of separators collapse into one, so "a//b\" becomes "a/b" and different spellings of
      // a path reach the same record. A lone "/" is kept.
      if (!normal.empty() && normal.back() == '/') continue;
      c = '/';
    }
    normal.push_back(c);
  }
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// A file that cannot be opened reads as empty.
std::string FileBytes(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the observer is being called on this thread.
thread_local bool observing = false;

}  // namespace

void FaultInjectionEnv::MarkDurable(const std::string& root) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordFolderLocked(root, true);
}

FaultInjectionEnv::Image FaultInjectionEnv::CrashImage(const std::string& folder) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Image image;
  FillImageLocked(Normal(folder), "", image);
  return image;
}

void FaultInjectionEnv::Observe(std::function<void(const std::string& what)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void FaultInjectionEnv::Notify(const std::string& what) {
  // Ends the recursion when an observer itself uses the Env. The flag belongs to the thread, not
  // to one Env, so calls on other threads are still reported.
  if (observing) return;
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock and called without it: the observer may call CrashImage, which takes
    // the same non-recursive mutex. A call already under way can therefore still reach an observer
    // that Observe has just replaced.
    observer = observer_;
  }
  if (!observer) return;
  // The destructor clears the flag even when the observer throws; otherwise this thread would
  // never notify again.
  struct Observing {
    Observing() { observing = true; }
    ~Observing() { observing = false; }
  } guard;
  observer(what);
}

void FaultInjectionEnv::RecordSynced(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Links are not recorded here or in RecordFolderLocked, so they do not appear in a crash image.
  if (target()->IsSymbolicLink(path)) return;
  if (target()->FolderExists(path)) {
    RecordFolderLocked(path, true);
  } else {
    RecordFileLocked(path);
  }
}

void FaultInjectionEnv::RecordMoved(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string source = Normal(from);
  const std::string target = Normal(to);
  // Collected first and inserted after the loop, so that a new key which also lies under source is
  // not visited and moved a second time.
  std::vector<std::pair<std::string, std::map<std::string, Entry>>> moved;
  for (auto it = durable_folders_.begin(); it != durable_folders_.end();) {
    // The added "/" keeps siblings apart: moving "/t/p/out" to "/t/out" turns "/t/p/out/img" into
    // "/t/out/img" but leaves "/t/p/out2" alone. A moved file matches no key and needs none, as
    // its bytes are kept by identity.
    if (it->first == source || it->first.starts_with(source + "/")) {
      moved.emplace_back(target + it->first.substr(source.size()), std::move(it->second));
      it = durable_folders_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, entries] : moved) durable_folders_[path] = std::move(entries);
}

// Replaces the folder's whole entry list, so names that have gone since the last sync drop out.
// Without with_contents, the bytes of files and the lists of subfolders keep their earlier
// records. The caller holds mutex_.
void FaultInjectionEnv::RecordFolderLocked(const std::string& folder, bool with_contents) {
  std::map<std::string, Entry> entries;
  for (const fs::FolderEntry& e : target()->ListFolder(folder)) {
    if (e.link) continue;
    const std::string path = sys::JoinPath(folder, e.name);
    Entry entry;
    entry.folder = e.folder;
    if (e.folder) {
      if (with_contents) RecordFolderLocked(path, true);
    } else {
      // The identity ties the name to the file it meant at this sync. If another file later takes
      // the name, a crash image still shows the old file's bytes until the folder is synced again.
      entry.identity = target()->FileIdentity(path).value_or("");
      if (with_contents) RecordFileLocked(path);
    }
    entries[e.name] = std::move(entry);
  }
  durable_folders_[Normal(folder)] = std::move(entries);
}

void FaultInjectionEnv::RecordFileLocked(const std::string& path) {
  const std::optional<std::string> identity = target()->FileIdentity(path);
  if (identity) durable_bytes_[*identity] = FileBytes(path);
}

void FaultInjectionEnv::FillImageLocked(const std::string& folder, const std::string& prefix,
                                        Image& image) const {
  const auto found = durable_folders_.find(folder);
  // A folder without a record adds nothing, so a subfolder known only from its parent's sync
  // appears as "sub/" with no contents.
  if (found == durable_folders_.end()) return;
  for (const auto& [name, entry] : found->second) {
    if (entry.folder) {
      image[prefix + name + "/"] = "";
      FillImageLocked(folder + "/" + name, prefix + name + "/", image);
    } else {
      // A durable name whose file was never synced maps to "", as after a crash that kept the
      // entry but lost the data.
      const auto bytes = durable_bytes_.find(entry.identity);
      image[prefix + name] = bytes == durable_bytes_.end() ? "" : bytes->second;
    }
  }
}

bool FaultInjectionEnv::Matches(const std::string& pattern, const std::string& path) {
  return MatchFrom(pattern, 0, path, 0);
}

void FaultInjectionEnv::FailNext(Op op, const std::string& pattern, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each queued fault fires once, so queuing the same one twice fails two calls.
  faults_.push_back({op, pattern, error});
}

void FaultInjectionEnv::FillDiskAfter(std::uint64_t bytes, const std::string& pattern) {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is a single limit: a later call replaces both the remaining room and the pattern.
  free_ = bytes;
  full_pattern_ = pattern;
}

// The durable records, the observer and the injected count are kept. The old pattern may stay,
// since Fits ignores it while free_ is unset.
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
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op == op && Matches(it->pattern, path)) {
      // Copied out first, because erasing the fault invalidates the iterator. Among several
      // matching faults the one queued earliest is taken.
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
  // With 10 bytes free, a write of 6 leaves 4; the next write of 6 gets 4, leaves 0 and counts as
  // an injected fault. free_ then stays at 0 rather than unset, so later non-empty writes to
  // matching paths keep failing until Clear or a new limit.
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
  const bool created = EnvWrapper::CreateNewFile(path);
  // A false result means no file was made, so the observer is not told.
  if (created) Notify("create " + path);
  return created;
}

bool FaultInjectionEnv::CreateNewFileWith(const std::string& path, const std::string& content) {
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  if (const auto error = Due(Op::kWrite, path)) Throw(*error, path);
  // Whole or not at all: content that does not fit leaves no file.
  if (Fits(path, content.size()) < content.size()) Throw(ENOSPC, path);
  const bool created = EnvWrapper::CreateNewFileWith(path, content);
  if (created) Notify("create " + path);
  return created;
}

void FaultInjectionEnv::CreateFolder(const std::string& path) {
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  EnvWrapper::CreateFolder(path);
  Notify("create folder " + path);
}

void FaultInjectionEnv::DeleteFile(const std::string& path) {
  if (const auto error = Due(Op::kDelete, path)) Throw(*error, path);
  EnvWrapper::DeleteFile(path);
  Notify("delete " + path);
}

std::unique_ptr<WritableFile> FaultInjectionEnv::NewBinaryFile(const std::string& path,
                                                               bool owner_only) {
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  auto file =
      std::make_unique<FaultyFile>(*this, path, EnvWrapper::NewBinaryFile(path, owner_only));
  Notify("open " + path);
  return file;
}

std::unique_ptr<WritableFile> FaultInjectionEnv::NewAppendFile(const std::string& path) {
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  auto file = std::make_unique<FaultyFile>(*this, path, EnvWrapper::NewAppendFile(path));
  Notify("open " + path);
  return file;
}

// Being noexcept, it reports an injected fault as false with the tree untouched, and the errno
// value is dropped. After a real attempt the observer is told whatever the result.
bool FaultInjectionEnv::RemoveFolderTree(const std::string& parent,
                                         const std::string& name) noexcept {
  try {
    if (Due(Op::kDelete, sys::JoinPath(parent, name))) return false;
  } catch (...) {
    return false;
  }
  const bool removed = EnvWrapper::RemoveFolderTree(parent, name);
  try {
    Notify("remove " + sys::JoinPath(parent, name));
  } catch (...) {
  }
  return removed;
}

std::unique_ptr<PrivateDirectory> FaultInjectionEnv::NewPrivateFolder(const std::string& parent,
                                                                      const std::string& name) {
  const std::string path = sys::JoinPath(parent, name);
  if (const auto error = Due(Op::kCreate, path)) Throw(*error, path);
  std::unique_ptr<PrivateDirectory> folder = EnvWrapper::NewPrivateFolder(parent, name);
  // Null is handed on unwrapped and without a notice, so the caller sees the target's own answer.
  if (!folder) return nullptr;
  auto faulty = std::make_unique<FaultyFolder>(*this, parent, std::move(folder));
  Notify("create folder " + path);
  return faulty;
}

void FaultInjectionEnv::SyncFolder(const std::string& path) {
  if (const auto error = Due(Op::kSync, path)) Throw(*error, path);
  EnvWrapper::SyncFolder(path);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the names become durable here, because syncing a folder does not sync its files' data:
    // a new file needs its own sync as well to keep its bytes in a crash image.
    RecordFolderLocked(path, false);
  }
  Notify("sync folder " + path);
}

}  // namespace velmora::test
