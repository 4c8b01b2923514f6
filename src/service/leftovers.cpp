// What killed processes leave in the staging, page and temporary folders, traced to them and
// swept by the next process (service/leftovers.h).
#include "service/leftovers.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/error.h"
#include "platform/file_system.h"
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

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The first line of a small file; "" when it cannot be read.
std::string ReadOwner(const std::string& path) {
  try {
    std::ifstream in(PathOf(path));
    std::string line;
    std::getline(in, line);
    return line;
  } catch (...) {
    return "";
  }
}

// The process's tag and its holds, by folder (without trailing separators). A part of the
// process state, so that the child of a fork has a tag of its own, for files of its own that
// its own owner files trace to it.
struct Registry final : ProcessState::Part {
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kRest;
  const std::string tag = sys::RandomHex(kTagDigits / 2);
  std::mutex mutex;
  std::set<std::string> swept;
  std::map<std::string, int> holds;
  std::map<std::string, std::string> owner_written;  // folder -> the owner file's path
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

void SweepFolder(const std::string& folder, Kind kind) noexcept {
  try {
    const std::vector<fs::FolderEntry> entries = fs::ListFolder(folder);
    std::vector<std::pair<std::string, std::string>> gone;  // owner file name, its text
    for (const fs::FolderEntry& entry : entries) {
      if (entry.folder || entry.link) continue;
      const std::string tag = OwnerTagOf(entry.name);
      if (tag.empty() || tag == Tag()) continue;
      const std::string path = sys::JoinPath(folder, entry.name);
      std::string owner = ReadOwner(path);
      if (sys::OwnerOf(owner) == sys::OwnerState::kGone) gone.emplace_back(entry.name, owner);
    }
    for (const auto& [owner_name, owner] : gone) {
      const std::string tag = OwnerTagOf(owner_name);
      bool left = false;
      for (const fs::FolderEntry& entry : entries) {
        if (!IsOfKind(entry, kind, tag)) continue;
        try {
          if (kind == Kind::kPrivateFolders) {
            if (!fs::RemoveFolderTree(folder, entry.name)) left = true;
          } else {
            // A link under such a name goes itself; nothing is followed.
            fs::DeleteFile(sys::JoinPath(folder, entry.name));
          }
        } catch (...) {
          // Removed meanwhile by another sweep, or not ours to remove: it is tried again by
          // the next sweep while the owner file stays.
          const std::string path = sys::JoinPath(folder, entry.name);
          if (fs::FileExists(path) || fs::IsSymbolicLink(path)) left = true;
        }
      }
      // The owner file goes last, and only while it still names the same ended process.
      const std::string owner_path = sys::JoinPath(folder, owner_name);
      if (!left && ReadOwner(owner_path) == owner) {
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

// Whether anything carrying this process's tag is in folder.
bool HoldsAnything(const std::string& folder, Kind kind) {
  for (const fs::FolderEntry& entry : fs::ListFolder(folder)) {
    if (IsOfKind(entry, kind, Tag())) return true;
  }
  return false;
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

void SweepOnce(const std::string& folder, Kind kind) noexcept {
  try {
    const std::string key = WithoutTrailingSeparators(folder);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!registry.swept.insert(SweptKey(key, kind)).second) return;
    SweepFolder(key, kind);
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
  int& holds = registry.holds[folder_];
  if (holds == 0) {
    const std::string path = sys::JoinPath(folder_, kOwnerPrefix + Tag());
    const std::string owner = sys::ProcessOwner();
    // Whole or not at all: a process killed while making it leaves no empty owner file,
    // which no sweep could read.
    if (fs::CreateNewFileWith(path, owner + "\n")) {
      registry.owner_written[folder_] = path;
    } else if (ReadOwner(path) != owner) {
      // Another process drew the same tag for this folder (a chance of one in four
      // billion): what this one makes here stays untraced, as before there were tags.
      registry.owner_written.erase(folder_);
    } else {
      // Left by an earlier hold whose files were not all removed.
      registry.owner_written[folder_] = path;
    }
  }
  ++holds;
}

Hold::~Hold() {
  try {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.holds.find(folder_);
    if (it == registry.holds.end() || --it->second > 0) return;
    registry.holds.erase(it);
    auto owner = registry.owner_written.find(folder_);
    if (owner == registry.owner_written.end()) return;
    // What could not be removed keeps its owner file, for the sweep after this process.
    if (HoldsAnything(folder_, kind_)) return;
    const std::string path = owner->second;
    registry.owner_written.erase(owner);
    fs::DeleteFile(path);
  } catch (...) {
    // The owner file stays, and the next sweep after this process removes it.
  }
}

}  // namespace velmora::leftovers
