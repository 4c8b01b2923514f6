// UTF-8 text of the core <-> UTF-16 text of the Windows API, converted at the edge of the
// Windows platform layer so that no code page is ever involved.
#pragma once

#include <string>
#include <string_view>

namespace velmora::win {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The system's text of a Win32 error code (FormatMessageW, without the line break).
std::string SystemMessage(unsigned long code);

}  // namespace velmora::win
