// The registry. On Windows the system's registry. Elsewhere a file in the registry editor's
// text format ("Windows Registry Editor Version 5.00" or "REGEDIT4", [HKEY_...\...] sections,
// "Name"="value" lines with \\ and \" escapes, dword:XXXXXXXX numbers) whose path is
// VELMORA_REGISTRY, else /etc/velmora/velmora.reg. Every read reads anew.
#pragma once

#include <memory>
#include <string>

#include "platform/variant.h"

namespace velmora {

// The product's key, where its settings live.
inline constexpr const char* kProductKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT";

class RegistryReader {
 public:
  // The value value_name under key (the full key path, from its hive name; letter case
  // ignored in key and name), as a string (a dword as a 32-bit number). A missing file, key
  // or value gives default_value.
  Variant Read(const std::string& key, const std::string& value_name,
               const Variant& default_value) const;
};

// The product's common library object; one per thread (see CommonLibraryOfThread).
class CommonLibrary {
 public:
  // A new registry reader.
  std::shared_ptr<RegistryReader> GetRegistryReader() const;
};

// Where the settings are read from, for messages that tell how to set them: the registry
// file's path (VELMORA_REGISTRY, else /etc/velmora/velmora.reg), or the product key in the
// system's registry on Windows.
std::string SettingsSource();
// Whether the settings' source is there to be read: the registry file exists (POSIX); the
// system's registry always is (Windows).
bool SettingsSourceExists();

// Forgets the registry file's text kept between reads (POSIX), so that the next read reads
// the file; nothing on Windows. The process state's reset calls it (process_state.h).
void ForgetRegistryText();

// Reads a setting of the product key: the value as text, or fallback when missing.
std::string ReadProductSetting(const std::string& value_name, const std::string& fallback);

}  // namespace velmora
