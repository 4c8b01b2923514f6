// mdSysPath: where the product is installed and the folders derived from it. Every call
// reads the registry anew; nothing is cached.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace velmora {

// The platform's path separator ("\" on Windows, "/" elsewhere), which AddBackslash ensures.
using sys::kPathSeparator;

// Whether this is 64-bit Windows, where the product key is read in its WOW6432Node view.
bool IsWow64System();
// The installation path (registry value "Path" of the product key, "" when missing)
// with a trailing separator ensured, followed by "TWSystem". Throws what the registry
// read throws.
std::string GetSysPath();
// text with a trailing separator ensured (exact comparison of the last character).
std::string AddBackslash(const std::string& text);
// GetSysPath() followed by the separator and "TWCOM" (0), "TWWEB" (1) or "TWWareHouse" (2);
// "" for any other kind, after reading the registry all the same.
std::string GetSubSystemPath(std::int32_t kind);
// GetSubSystemPath(1).
std::string GetWebPath();

}  // namespace velmora
