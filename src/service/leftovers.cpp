// What killed processes leave in the staging, page and temporary folders, traced to them and
// swept by the next process (service/leftovers.h).
#include "service/leftovers.h"

#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/owner_files.h"
#include "platform/private_folder.h"
#include "platform/process_state.h"
#include "platform/system.h"

namespace velmora::leftovers {

namespace {

constexpr const char* kOwnerPrefix = ".velmora-run-";
constexpr const char* kFolderPrefix = ".velmora-";
constexpr std::size_t kTagDigits = 8;

bool IsHex(const std::string& text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsDigits(const std::string& text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The tag of an owner file's name; "" for any other name.
std::string OwnerTagOf(const std::string& name) {
  const std::string prefix = kOwnerPrefix;
  if (name.size() != prefix.size() + kTagDigits || !name.starts_with(prefix) ||
      !IsHex(name, prefix.size(), kTagDigits)) {
    return "";
  }
  return name.substr(prefix.size());
}

std::string WithoutTrailingSeparators(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == sys::kPathSeparator)) {
    folder.pop_back();
  }
  return folder;
}

// What this process keeps of a folder it holds things in (by folder, without trailing
// separators).
struct FolderState {
  int holds = 0;
  std::string tag;             // the tag of what it makes there; its owner file's name
  bool owner_written = false;  // its owner file is there
  std::set<std::string> made;  // names it made there under its holds, until seen gone
};

// The process's default tag and what it keeps of the folders it holds things in. A part of
// the process state, so that the child of a fork has a tag of its own, for files of its own
// that its own owner files trace to it.
struct Registry final : ProcessState::Part {
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kRest;
  const std::string tag = sys::RandomHex(kTagDigits / 2);
  std::mutex mutex;
  std::set<std::string> swept;
  std::map<std::string, FolderState> folders;
};

std::string SweptKey(const std::string& folder, Kind kind) {
  return folder + (kind == Kind::kStagingFiles ? "\nstaging" : "\nprivate");
}

Registry& TheRegistry() {
  // Never destroyed (a part of the process state): holds may still be let go of on other
  // threads while the process ends.
  return ProcessState::Get().Use<Registry>();
}

// Whether name is one of what a folder of this kind holds, carrying tag.
bool IsOfKind(const fs::FolderEntry& entry, Kind kind, const std::string& tag) {
  return kind == Kind::kStagingFiles ? !entry.folder && IsStagedName(entry.name, tag)
                                     : entry.folder && IsPrivateFolderName(entry.name, tag);
}

// Whether an owner file, as judged, lets what carries its tag go: its process has ended, or
// it holds no owner line and has not changed for the grace (owner files are made whole, so
// only an older version's cut short one is like that).
bool LetsGo(const owner_files::Finding& finding) {
  return finding.verdict == owner_files::Verdict::kGone ||
         (finding.verdict == owner_files::Verdict::kUnreadable &&
          owner_files::PastGrace(finding.modified));
}

// Whether something is at path itself (a link counts).
bool IsThere(const std::string& path) {
  return fs::IsSymbolicLink(path) || fs::FileExists(path) || fs::FolderExists(path);
}

void SweepFolder(const std::string& folder, Kind kind) noexcept {
  try {
    const std::vector<fs::FolderEntry> entries = fs::ListFolder(folder);
    std::vector<std::pair<std::string, owner_files::Finding>> gone;  // owner file name, finding
    for (const fs::FolderEntry& entry : entries) {
      if (entry.folder || entry.link) continue;
      const std::string tag = OwnerTagOf(entry.name);
      if (tag.empty()) continue;
      // Only a plain file of this user's, read up to a few hundred bytes, is believed.
      const owner_files::Finding finding = owner_files::Judge(sys::JoinPath(folder, entry.name));
      if (LetsGo(finding)) gone.emplace_back(entry.name, finding);
    }
    for (const auto& [owner_name, finding] : gone) {
      const std::string tag = OwnerTagOf(owner_name);
      bool left = false;
      for (const fs::FolderEntry& entry : entries) {
        if (!IsOfKind(entry, kind, tag)) continue;
        const std::string path = sys::JoinPath(folder, entry.name);
        // Another user's entry under such a name is not this sweep's to remove.
        if (!CurrentEnv().IsOwnEntry(path)) {
          if (IsThere(path)) left = true;
          continue;
        }
        try {
          if (kind == Kind::kPrivateFolders) {
            if (!fs::RemoveFolderTree(folder, entry.name)) left = true;
          } else {
            // A link under such a name goes itself; nothing is followed.
            fs::DeleteFile(path);
          }
        } catch (...) {
          // Removed meanwhile by another sweep, or not ours to remove: it is tried again by
          // the next sweep while the owner file stays.
          if (fs::FileExists(path) || fs::IsSymbolicLink(path)) left = true;
        }
      }
      // The owner file goes last, and only while it still says the same.
      const std::string owner_path = sys::JoinPath(folder, owner_name);
      const owner_files::Finding again = owner_files::Judge(owner_path);
      if (!left && again.verdict == finding.verdict && again.owner == finding.owner &&
          again.modified == finding.modified) {
        try {
          fs::DeleteFile(owner_path);
        } catch (...) {
          // Another sweep took it.
        }
      }
    }
  } catch (...) {
    // A sweep never fails a conversion.
  }
}

}  // namespace

const std::string& Tag() {
  return TheRegistry().tag;
}

bool IsStagedName(const std::string& name, const std::string& tag) {
  // rpt, 14 digits, "_", 16 hexadecimal digits, "_", the tag, ".", a type.
  constexpr std::size_t kStamp = 3, kRandom = kStamp + 14 + 1, kTag = kRandom + 16 + 1;
  const std::size_t dot = kTag + tag.size();
  return tag.size() == kTagDigits && name.size() > dot + 1 && name.starts_with("rpt") &&
         IsDigits(name, kStamp, 14) && name[kRandom - 1] == '_' && IsHex(name, kRandom, 16) &&
         name[kTag - 1] == '_' && name.compare(kTag, tag.size(), tag) == 0 && name[dot] == '.' &&
         name.find_first_of("/\\:", dot) == std::string::npos;
}

bool IsPrivateFolderName(const std::string& name, const std::string& tag) {
  const std::string prefix = std::string(kFolderPrefix) + tag + "-";
  return tag.size() == kTagDigits && name.size() == prefix.size() + 24 &&
         name.starts_with(prefix) && IsHex(name, prefix.size(), 24);
}

std::string TemporaryFolder() {
  return sys::TemporaryFolder();
}

void SweepWhenDue(const std::string& folder, Kind kind) noexcept {
  try {
    const std::string key = SweptKey(WithoutTrailingSeparators(folder), kind);
    if (!owner_files::SweepDue(key)) return;
    {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      registry.swept.insert(key);
    }
    SweepFolder(WithoutTrailingSeparators(folder), kind);
  } catch (...) {
    // A sweep never fails a conversion.
  }
}

void Sweep(const std::string& folder, Kind kind) noexcept {
  try {
    SweepFolder(WithoutTrailingSeparators(folder), kind);
  } catch (...) {
  }
}

Hold::Hold(const std::string& folder, Kind kind)
    : folder_(WithoutTrailingSeparators(folder)), kind_(kind) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.swept.insert(SweptKey(folder_, kind_)).second) SweepFolder(folder_, kind_);
  FolderState& state = registry.folders[folder_];
  if (state.holds == 0 && !state.owner_written) {
    // The owner file is made before anything is made under its tag, and only as a new file:
    // a name that is taken (by another process that drew the same tag, or by anyone who
    // planted a file there) is never spoken for, and this process takes another tag here.
    std::string tag = state.tag.empty() ? Tag() : state.tag;
    for (int attempt = 0; attempt < 16 && !state.owner_written; ++attempt) {
      if (attempt > 0) tag = sys::RandomHex(kTagDigits / 2);
      if (owner_files::Make(sys::JoinPath(folder_, kOwnerPrefix + tag))) {
        state.tag = tag;
        state.owner_written = true;
      }
    }
    if (!state.owner_written) {
      throw Error(errc::kInvalidCall, "Velmora",
                  "no owner file could be made in " + folder_ + ": every name tried was taken");
    }
  }
  tag_ = state.tag;
  ++state.holds;
}

void Hold::Track(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.folders[folder_].made.insert(name);
  made_.push_back(name);
}

Hold::~Hold() {
  try {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.folders.find(folder_);
    if (it == registry.folders.end()) return;
    FolderState& state = it->second;
    // Only the names this process made are looked at, never the whole folder (a page folder
    // may hold many thousands of pages): what this hold made and removed is forgotten; what
    // could not be removed keeps the owner file, for the sweep after this process.
    for (const std::string& name : made_) {
      if (!IsThere(sys::JoinPath(folder_, name))) state.made.erase(name);
    }
    if (--state.holds > 0 || !state.owner_written) return;
    for (auto name = state.made.begin(); name != state.made.end();) {
      name = IsThere(sys::JoinPath(folder_, *name)) ? std::next(name) : state.made.erase(name);
    }
    if (!state.made.empty()) return;
    fs::DeleteFile(sys::JoinPath(folder_, kOwnerPrefix + state.tag));
    state.owner_written = false;
  } catch (...) {
    // The owner file stays, and the next sweep after this process removes it.
  }
}

}  // namespace velmora::leftovers
