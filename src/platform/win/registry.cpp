// The registry of Windows, read through the Win32 API. The key path names its view: the
// 32-bit programs' keys are read under their WOW6432Node path, so every key is opened in
// the 64-bit view and only the key that was asked for is read.
#include "platform/registry.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/win/utf16.h"

namespace velmora {

namespace {

struct Hive {
  const char* name;
  HKEY key;
};

const Hive kHives[] = {{"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                       {"HKLM", HKEY_LOCAL_MACHINE},
                       {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                       {"HKCU", HKEY_CURRENT_USER},
                       {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                       {"HKCR", HKEY_CLASSES_ROOT},
                       {"HKEY_USERS", HKEY_USERS},
                       {"HKU", HKEY_USERS},
                       {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};

// An open registry key, closed on destruction.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The value as a Variant, or nothing for a missing value or a kind not read here.
bool QueryValue(HKEY key, const std::wstring& name, Variant& out) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  for (;;) {
    if (rc != ERROR_SUCCESS) return false;
    std::vector<BYTE> data(size + sizeof(wchar_t));
    DWORD got = size;
    rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &got);
    if (rc == ERROR_MORE_DATA) {  // grew in between
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) return false;
    if (type == REG_DWORD && got >= sizeof(DWORD)) {
      DWORD v;
      std::memcpy(&v, data.data(), sizeof v);
      out = Variant(static_cast<std::int32_t>(v));
      return true;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), got / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (type == REG_EXPAND_SZ) {
      DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
      if (n > 0) {
        std::wstring expanded(n, L'\0');
        n = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n);
        if (n > 0) {
          expanded.resize(n - 1);
          text = std::move(expanded);
        }
      }
    }
    out = Variant(win::Narrow(text));
    return true;
  }
}

}  // namespace

void ForgetRegistryText() {
  // The system's registry is read at every read: nothing is kept between reads.
}

std::string SettingsSource() {
  return kProductKey;
}

bool SettingsSourceExists() {
  return true;
}

Variant RegistryReader::Read(const std::string& key, const std::string& value_name,
                             const Variant& default_value) const {
  std::size_t slash = key.find('\\');
  std::string_view hive_name = std::string_view(key).substr(0, slash);
  HKEY hive = nullptr;
  for (const Hive& h : kHives) {
    if (EqualsNoCase(hive_name, h.name)) hive = h.key;
  }
  if (!hive) return default_value;
  std::wstring subkey = slash == std::string::npos ? L"" : win::Widen(key.substr(slash + 1));
  Key opened;
  if (RegOpenKeyExW(hive, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, opened.out()) !=
      ERROR_SUCCESS) {
    return default_value;
  }
  Variant value;
  if (!QueryValue(opened.get(), win::Widen(value_name), value)) return default_value;
  return value;
}

}  // namespace velmora
