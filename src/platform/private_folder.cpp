// The private folders of platform/private_folder.h, written once over the Env in use: the
// folder's name is made here, the folder itself by the system's implementation.
#include "platform/private_folder.h"

#include <cerrno>

#include "platform/error.h"
#include "platform/system.h"

namespace velmora::fs {

bool IsSymbolicLink(const std::string& path) {
  return CurrentEnv().IsSymbolicLink(path);
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  return CurrentEnv().ListFolder(folder);
}

bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept {
  return CurrentEnv().RemoveFolderTree(parent, name);
}

PrivateFolder::PrivateFolder(const std::string& parent, const std::string& tag) {
  Env& env = CurrentEnv();
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        ".velmora-" + (tag.empty() ? std::string() : tag + "-") + sys::RandomHex(12);
    folder_ = env.NewPrivateFolder(parent, name);
    if (folder_) break;
    // 96 random bits drawn again: a name already there is all but impossible.
    if (attempt == 10) {
      throw SystemError(EEXIST, "Velmora.FileSystem", sys::JoinPath(parent, name));
    }
  }
}

PrivateFolder::~PrivateFolder() = default;

std::string PrivateFolder::PathOf(const std::string& name) const {
  return folder_->PathOf(name);
}

std::vector<std::string> PrivateFolder::Files() const {
  return folder_->Files();
}

std::uint64_t PrivateFolder::Size(const std::string& name) const {
  return folder_->Size(name);
}

std::string PrivateFolder::Read(const std::string& name, std::uint64_t offset,
                                std::size_t count) const {
  return folder_->Read(name, offset, count);
}

std::string PrivateFolder::CopyIn(const std::string& source, const std::string& name) {
  return folder_->CopyIn(source, name);
}

void PrivateFolder::MoveOut(const std::string& name) {
  folder_->MoveOut(name);
}

void PrivateFolder::MoveIn(const std::string& name) {
  folder_->MoveIn(name);
}

void PrivateFolder::Sync(const std::string& name) {
  folder_->Sync(name);
}

}  // namespace velmora::fs
