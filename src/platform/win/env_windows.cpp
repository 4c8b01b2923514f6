// The Env of Windows: the real system behind Env::Default() (platform/env.h). Each subject
// lives in its own file of this folder (win_env.h); what is left is put together here.
#include <filesystem>

#include "platform/env.h"
#include "platform/registry.h"
#include "platform/win/win_env.h"

namespace velmora {

namespace {

// Holds no state of its own: file, registry and process questions go on to free functions in
// velmora::win, and a few answers, such as the temporary folder and the source of the settings,
// are given right here. What those functions throw passes through unchanged, so the rules on
// errors are theirs. The one instance is made in Env::Default() and reached through the Env
// interface.
class WindowsEnv final : public Env {
 public:
  bool FolderExists(const std::string& path) override { return win::FolderExists(path); }
  void CreateFolder(const std::string& path) override { win::CreateFolder(path); }
  bool FileExists(const std::string& path) override { return win::FileExists(path); }
  bool IsSymbolicLink(const std::string& path) override { return win::IsSymbolicLink(path); }
  // False means that the path is already taken; other failures to create the file throw.
  bool CreateNewFile(const std::string& path) override { return win::CreateNewFile(path); }
  bool CreateNewFileWith(const std::string& path, const std::string& content) override {
    return win::CreateNewFileWith(path, content);
  }
  // RemoveFile clears a read-only attribute before it deletes, and throws when the file cannot be
  // deleted, a missing one included.
  void DeleteFile(const std::string& path) override { win::RemoveFile(path); }
  // The text is "volume:index" in decimal, the same for two paths that lead to one file; empty for
  // a folder or a file that cannot be opened.
  std::optional<std::string> FileIdentity(const std::string& path) override {
    return win::FileIdentity(path);
  }
  std::unique_ptr<WritableFile> NewBinaryFile(const std::string& path, bool owner_only) override {
    return win::OpenBinaryFile(path, owner_only);
  }
  std::unique_ptr<WritableFile> NewAppendFile(const std::string& path) override {
    return win::OpenAppendFile(path);
  }
  std::vector<fs::FolderEntry> ListFolder(const std::string& folder) override {
    return win::ListFolder(folder);
  }
  bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept override {
    return win::RemoveFolderTree(parent, name);
  }
  std::optional<std::string> ForeignEntry(const std::string& root) override {
    return win::ForeignEntry(root);
  }
  // Null when the name is already taken in parent; other failures throw.
  std::unique_ptr<PrivateDirectory> NewPrivateFolder(const std::string& parent,
                                                     const std::string& name) override {
    return win::MakePrivateFolder(parent, name);
  }
  void SyncFolder(const std::string& path) override { win::SyncFolder(path); }
  std::unique_ptr<FileLocks> OpenFileLocks(const std::string& path) override {
    return win::OpenFileLocks(path);
  }
  std::string TemporaryFolder() override {
    // As UTF-8, not in the ANSI code page.
    const std::u8string path = std::filesystem::temp_directory_path().u8string();
    // Copied byte by byte, because a u8string does not convert to a std::string by itself; the
    // UTF-8 stays as it is.
    return std::string(path.begin(), path.end());
  }
  void RandomBytes(void* out, std::size_t size) override { win::RandomBytes(out, size); }
  LocalTime Now() override { return win::LocalNow(); }
  std::optional<Variant> ReadRegistryValue(const std::string& key,
                                           const std::string& value_name) override {
    return win::ReadRegistry(key, value_name);
  }
  std::string SettingsSource() override { return kProductKey; }
  // Answered without a look at the registry, so true does not prove that the key is there.
  bool SettingsSourceExists() override { return true; }
  void ForgetSettings() override {}
  bool Is64BitWindows() override { return win::Is64BitWindows(); }
  std::string ModuleFolder() override { return win::ModuleFolder(); }
  std::string ProcessOwner() override { return win::ProcessOwner(); }
  sys::OwnerState OwnerOf(const std::string& owner) override { return win::OwnerOf(owner); }
  std::optional<fs::OwnFileStart> ReadOwnFile(const std::string& path, std::size_t limit) override {
    return win::ReadOwnFile(path, limit);
  }
  bool IsOwnEntry(const std::string& path) override { return win::IsOwnEntry(path); }
};

}  // namespace

// The first call makes the object. Threads that arrive together wait for that one initialization
// and get the same pointer, which stays owned here: callers must not delete it.
Env* Env::Default() {
  // Never destroyed: threads that still convert while the process exits may call it after
  // static objects are torn down.
  static WindowsEnv* const env = new WindowsEnv();
  return env;
}

}  // namespace velmora
