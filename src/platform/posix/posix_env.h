// The parts of the POSIX Env (env_posix.cpp), one file each by subject. Private to
// src/platform/posix/: nothing else includes this header, and the descriptors stay inside
// the objects these return.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace velmora::posix {

// file_system.cpp
bool FolderExists(const std::string& path);
void CreateFolder(const std::string& path);
bool FileExists(const std::string& path);
bool CreateNewFile(const std::string& path);
bool CreateNewFileWith(const std::string& path, const std::string& content);
void DeleteFile(const std::string& path);
std::optional<std::string> FileIdentity(const std::string& path);
std::unique_ptr<WritableFile> OpenBinaryFile(const std::string& path, bool owner_only);
std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path);
std::optional<fs::OwnFileStart> ReadOwnFile(const std::string& path, std::size_t limit);
bool IsOwnEntry(const std::string& path);

// private_folder.cpp
bool IsSymbolicLink(const std::string& path);
std::vector<fs::FolderEntry> ListFolder(const std::string& folder);
bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept;
std::unique_ptr<PrivateDirectory> MakePrivateFolder(const std::string& parent,
                                                    const std::string& name);
void SyncFolder(const std::string& path);

// claim_file.cpp
std::unique_ptr<FileLocks> OpenFileLocks(const std::string& path);

// own_tree.cpp
std::optional<std::string> ForeignEntry(const std::string& root);

// system.cpp
void RandomBytes(void* out, std::size_t size);
std::string ModuleFolder();
std::string ProcessOwner();
sys::OwnerState OwnerOf(const std::string& owner);

// clock.cpp
LocalTime LocalNow();

// registry_file.cpp: the registry file and its values.
std::string RegistryFilePath();
bool RegistryFileExists();
void ForgetRegistryFileText();
std::optional<Variant> ReadRegistryFile(const std::string& key, const std::string& value_name);

}  // namespace velmora::posix
