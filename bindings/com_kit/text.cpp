// UTF-8 to and from UTF-16 and BSTR.
#include "com_kit/text.h"

namespace velmora::com_kit {

std::string ToUtf8(const WCHAR* text, std::size_t length) {
  // The conversion call treats a zero length as an error, so empty text is answered here.
  if (text == nullptr || length == 0) return {};
  // The first call only measures, the second fills: one UTF-16 unit such as U+00E9 needs n = 2
  // bytes.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string BstrToUtf8(BSTR text) {
  // The BSTR's stored length is used, so embedded nulls are kept.
  return ToUtf8(text, text == nullptr ? 0 : SysStringLen(text));
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The explicit input length means n includes no terminating null.
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      reinterpret_cast<WCHAR*>(out.data()), n);
  return out;
}

BSTR Utf8ToBstr(std::string_view utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  // Empty input gives a zero-length BSTR, not a null one.
  return SysAllocStringLen(W(wide), static_cast<UINT>(wide.size()));
}

}  // namespace velmora::com_kit
