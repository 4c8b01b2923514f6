// Class, ProgID and server keys under HKEY_CLASSES_ROOT.
#include "com_kit/registration.h"

// The OLE headers after windows.h, whose types they use.
#include <objbase.h>

#include "com_kit/text.h"

namespace velmora::com_kit {

std::u16string GuidText(REFGUID guid) {
  // The text form takes 38 characters and a terminating null, so 40 is enough.
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return std::u16string(U16(text));
}

std::u16string ModuleFileName(HMODULE module) {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    // A path that fits returns its length without the null, which is less than the buffer size. A
    // result equal to the size means the path was cut off, so the buffer doubles (260, 520, 1040)
    // and the call is repeated.
    const DWORD n = GetModuleFileNameW(module, reinterpret_cast<WCHAR*>(path.data()),
                                       static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

LSTATUS SetClassesValue(std::u16string_view key, const char16_t* name, std::u16string_view value) {
  // The views need not end in a null, which the registry calls require, so both are copied into
  // strings first.
  const std::u16string key_text(key);
  const std::u16string value_text(value);
  HKEY handle = nullptr;
  // Creates the key along with missing parents, or opens the one already there, so registering
  // again overwrites the values.
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, W(key_text), 0, nullptr, 0, KEY_WRITE,
                                   nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and counts the terminating null: "1.0" is stored as (3 + 1) * 2 = 8
  // bytes.
  status = RegSetValueExW(handle, name == nullptr ? nullptr : W(name), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(W(value_text)),
                          static_cast<DWORD>((value_text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(handle);
  return status;
}

LSTATUS DeleteClassesTree(std::u16string_view key) {
  const std::u16string key_text(key);
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, W(key_text));
  // A missing key counts as removed, so unregistering can be repeated.
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LSTATUS RegisterClassKeys(const ClassRegistration& entry) {
  const std::u16string clsid = GuidText(*entry.clsid);
  const std::u16string key = u"CLSID\\" + clsid;
  const std::u16string server = key + u"\\InprocServer32";
  const std::u16string prog_id(entry.prog_id);
  // Each step runs only while s is ERROR_SUCCESS. After a failure the later keys are not written,
  // and those already written stay.
  LSTATUS s = SetClassesValue(key, nullptr, entry.description);
  if (s == ERROR_SUCCESS) s = SetClassesValue(server, nullptr, entry.module);
  if (s == ERROR_SUCCESS) s = SetClassesValue(server, u"ThreadingModel", entry.threading_model);
  if (s == ERROR_SUCCESS) s = SetClassesValue(key + u"\\ProgID", nullptr, prog_id);
  if (s == ERROR_SUCCESS && entry.type_library != nullptr) {
    s = SetClassesValue(key + u"\\TypeLib", nullptr, GuidText(*entry.type_library));
  }
  if (s == ERROR_SUCCESS && !entry.version.empty()) {
    s = SetClassesValue(key + u"\\Version", nullptr, entry.version);
  }
  if (s == ERROR_SUCCESS && !entry.prog_id_description.empty()) {
    s = SetClassesValue(prog_id, nullptr, entry.prog_id_description);
  }
  // Written last, so on a first registration the ProgID leads to the class only once the class's
  // own keys are complete.
  if (s == ERROR_SUCCESS) s = SetClassesValue(prog_id + u"\\CLSID", nullptr, clsid);
  return s;
}

LSTATUS UnregisterClassKeys(REFGUID clsid, std::u16string_view prog_id) {
  const LSTATUS s = DeleteClassesTree(u"CLSID\\" + GuidText(clsid));
  // The ProgID is touched only after the class key is gone or was absent; if that removal fails,
  // the ProgID stays.
  return s != ERROR_SUCCESS ? s : DeleteClassesTree(prog_id);
}

}  // namespace velmora::com_kit
