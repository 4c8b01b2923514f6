// Text helpers of the COM kit: UTF-8 (the core's strings) to and from UTF-16 and BSTR.
//
// UTF-16 text is held as std::u16string: under Winelib, WCHAR is a 16-bit wchar_t
// (-fshort-wchar) that libstdc++'s wide strings are not built for, and with mingw-w64 WCHAR
// and char16_t have the same size; W() hands such text to the Windows API on both.
#pragma once

#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oleauto.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::com_kit {

inline const WCHAR* W(const std::u16string& text) {
  return reinterpret_cast<const WCHAR*>(text.c_str());
}
inline const WCHAR* W(const char16_t* text) {
  return reinterpret_cast<const WCHAR*>(text);
}
inline const char16_t* U16(const WCHAR* text) {
  return reinterpret_cast<const char16_t*>(text);
}

// A BSTR owned here (SysFreeString on destruction); Release() hands it over.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR text) : text_(text) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return text_; }
  void Reset(BSTR text) {
    SysFreeString(text_);
    text_ = text;
  }
  BSTR Release() {
    BSTR text = text_;
    text_ = nullptr;
    return text;
  }

 private:
  BSTR text_ = nullptr;
};

// UTF-16 text (which may be null, meaning "") as UTF-8.
std::string ToUtf8(const WCHAR* text, std::size_t length);
std::string BstrToUtf8(BSTR text);
std::u16string Utf8ToUtf16(std::string_view utf8);
// A new BSTR holding utf8; nullptr only when memory runs out.
BSTR Utf8ToBstr(std::string_view utf8);

}  // namespace velmora::com_kit
