// Text helpers with the component's rules: trimming removes U+0020 only, case-insensitive
// comparison folds ASCII letters only.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string_view Trim(std::string_view text);
std::string TrimCopy(std::string_view text);
std::string UpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Position of the first occurrence of needle, ASCII case ignored; npos when absent.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle);

}  // namespace velmora
