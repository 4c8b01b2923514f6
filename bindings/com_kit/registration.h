// Self-registration of an in-process server's classes under HKEY_CLASSES_ROOT.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace velmora::com_kit {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::u16string GuidText(REFGUID guid);

// The full path of module (GetModuleFileNameW); "" when it cannot be had.
std::u16string ModuleFileName(HMODULE module);

// One class: the keys CLSID\{clsid} (description), its InprocServer32 (module, with
// ThreadingModel), ProgID and, when given, TypeLib and Version; and the key of the ProgID
// (prog_id_description, when given) with its CLSID.
struct ClassRegistration {
  const GUID* clsid;
  std::u16string_view prog_id;
  std::u16string_view description;
  std::u16string_view module;
  std::u16string_view threading_model;
  const GUID* type_library = nullptr;
  std::u16string_view version = {};
  std::u16string_view prog_id_description = {};
};

// Writes the keys of entry; ERROR_SUCCESS, or the status of the first write that failed.
LSTATUS RegisterClassKeys(const ClassRegistration& entry);

// Sets the value name (nullptr: the default value) of HKEY_CLASSES_ROOT\key.
LSTATUS SetClassesValue(std::u16string_view key, const char16_t* name, std::u16string_view value);

// Removes HKEY_CLASSES_ROOT\key with everything below it; a key that is not there is
// ERROR_SUCCESS.
LSTATUS DeleteClassesTree(std::u16string_view key);

// Removes the keys of class clsid, then those of prog_id; the status of the first removal
// that failed.
LSTATUS UnregisterClassKeys(REFGUID clsid, std::u16string_view prog_id);

}  // namespace velmora::com_kit
