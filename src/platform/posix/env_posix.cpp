// The Env of POSIX systems: the real system behind Env::Default() (platform/env.h). Each
// subject lives in its own file of this folder (posix_env.h); what is left is put together
// here.
#include <filesystem>

#include "platform/env.h"
#include "platform/posix/posix_env.h"

namespace velmora {

namespace {

class PosixEnv final : public Env {
 public:
  bool FolderExists(const std::string& path) override { return posix::FolderExists(path); }
  void CreateFolder(const std::string& path) override { posix::CreateFolder(path); }
  bool FileExists(const std::string& path) override { return posix::FileExists(path); }
  bool IsSymbolicLink(const std::string& path) override { return posix::IsSymbolicLink(path); }
  bool CreateNewFile(const std::string& path) override { return posix::CreateNewFile(path); }
  bool CreateNewFileWith(const std::string& path, const std::string& content) override {
    return posix::CreateNewFileWith(path, content);
  }
  void DeleteFile(const std::string& path) override { posix::DeleteFile(path); }
  std::optional<std::string> FileIdentity(const std::string& path) override {
    return posix::FileIdentity(path);
  }
  std::unique_ptr<WritableFile> NewBinaryFile(const std::string& path, bool owner_only) override {
    return posix::OpenBinaryFile(path, owner_only);
  }
  std::unique_ptr<WritableFile> NewAppendFile(const std::string& path) override {
    return posix::OpenAppendFile(path);
  }
  std::vector<fs::FolderEntry> ListFolder(const std::string& folder) override {
    return posix::ListFolder(folder);
  }
  bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept override {
    return posix::RemoveFolderTree(parent, name);
  }
  std::optional<std::string> ForeignEntry(const std::string& root) override {
    return posix::ForeignEntry(root);
  }
  std::unique_ptr<PrivateDirectory> NewPrivateFolder(const std::string& parent,
                                                     const std::string& name) override {
    return posix::MakePrivateFolder(parent, name);
  }
  void SyncFolder(const std::string& path) override { posix::SyncFolder(path); }
  std::unique_ptr<FileLocks> OpenFileLocks(const std::string& path) override {
    return posix::OpenFileLocks(path);
  }
  std::string TemporaryFolder() override { return std::filesystem::temp_directory_path().string(); }
  void RandomBytes(void* out, std::size_t size) override { posix::RandomBytes(out, size); }
  LocalTime Now() override { return posix::LocalNow(); }
  std::optional<Variant> ReadRegistryValue(const std::string& key,
                                           const std::string& value_name) override {
    return posix::ReadRegistryFile(key, value_name);
  }
  std::string SettingsSource() override { return posix::RegistryFilePath(); }
  bool SettingsSourceExists() override { return posix::RegistryFileExists(); }
  void ForgetSettings() override { posix::ForgetRegistryFileText(); }
  // There is no 32-bit registry view off Windows.
  bool Is64BitWindows() override { return false; }
  std::string ModuleFolder() override { return posix::ModuleFolder(); }
  std::string ProcessOwner() override { return posix::ProcessOwner(); }
  sys::OwnerState OwnerOf(const std::string& owner) override { return posix::OwnerOf(owner); }
  std::optional<fs::OwnFileStart> ReadOwnFile(const std::string& path, std::size_t limit) override {
    return posix::ReadOwnFile(path, limit);
  }
  bool IsOwnEntry(const std::string& path) override { return posix::IsOwnEntry(path); }
};

}  // namespace

Env* Env::Default() {
  // Never destroyed: threads that still convert while the process exits, and the office
  // pool that is kept until the very end, may call it after static objects are torn down.
  static PosixEnv* const env = new PosixEnv();
  return env;
}

}  // namespace velmora
