/*
 * Derives the product's folders from one registry value. GetSysPath picks the key for the system,
 * reads the value and appends a fixed folder name; GetSubSystemPath and GetWebPath build on its
 * result. Only the object that hands out registry readers is kept between calls, one per thread.
 */
#include "env/sys_path.h"

#include <memory>

#include "platform/registry.h"
#include "platform/variant.h"

namespace velmora {

namespace {

constexpr const char* kWow64ProductKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\TARNWICK\\TWPRODUCT";

// The common library's object, one per thread, made on first use and held from then on.
CommonLibrary& ThreadCommonLibrary() {
  thread_local std::unique_ptr<CommonLibrary> library;
  if (!library) library = std::make_unique<CommonLibrary>();
  return *library;
}

}  // namespace

bool IsWow64System() {
  return sys::Is64BitWindows();
}

std::string GetSysPath() {
  const char* key = IsWow64System() ? kWow64ProductKey : kProductKey;
  std::string install_path;
  {
    std::shared_ptr<RegistryReader> reader = ThreadCommonLibrary().GetRegistryReader();
    install_path = reader->Read(key, "Path", Variant(std::string())).ToString();
  }  // the reader is released here
  return AddBackslash(install_path) + "TWSystem";
}

std::string AddBackslash(const std::string& text) {
  // The empty test comes first because back() on an empty string is undefined.
  if (!text.empty() && text.back() == kPathSeparator) return text;
  return text + kPathSeparator;
}

std::string GetSubSystemPath(std::int32_t kind) {
  std::string sys_path = GetSysPath();
  switch (kind) {
    case 0:
      return sys::JoinPath(sys_path, "TWCOM");
    case 1:
      return sys::JoinPath(sys_path, "TWWEB");
    case 2:
      return sys::JoinPath(sys_path, "TWWareHouse");
    default:
      return "";
  }
}

std::string GetWebPath() {
  return GetSubSystemPath(1);
}

}  // namespace velmora
